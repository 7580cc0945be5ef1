// Starts the test harness (the real backend and the embedded page over loopback HTTP) in a fresh
// temporary data directory with a keyring of its own, on a port the system chose, and stops it by the
// process id it started.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { startPrivateKeyring } from "./privateKeyring.mjs";
import { stopOnExit } from "./stopOnExit.mjs";

export function buildDir() {
  const dir = process.env.QM_BUILD;
  if (!dir) throw new Error("QM_BUILD must name the build folder");
  return dir;
}

export async function startHarness({ dataHome } = {}) {
  const home = dataHome ?? mkdtempSync(join(tmpdir(), "qm-harness-"));
  const removeHome = () => {
    if (!dataHome) rmSync(home, { recursive: true, force: true });
  };
  let keyring;
  try {
    keyring = await startPrivateKeyring();
  } catch (error) {
    removeHome();
    throw error;
  }
  const child = spawn(join(buildDir(), "quillmark-harness"), ["--port", "0"], {
    env: { ...process.env, ...keyring.env, XDG_DATA_HOME: home },
    stdio: ["ignore", "pipe", "inherit"],
  });
  stopOnExit(child);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stopChild = async () => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, "SIGTERM");
    await exited;
  };
  let url;
  try {
    url = await new Promise((resolve, reject) => {
      const lines = createInterface({ input: child.stdout });
      child.once("exit", (code, signal) => reject(new Error(`harness exited early with ${code ?? signal}`)));
      lines.once("line", (line) => {
        const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
        if (match) resolve(match[1]);
        else reject(new Error(`unexpected first line: ${line}`));
      });
    });
  } catch (error) {
    await stopChild();
    await keyring.stop();
    removeHome();
    throw error;
  }
  return {
    url,
    dataHome: home,
    pid: child.pid,
    async call(name, args = {}) {
      const response = await fetch(`${url}/__ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    async stop({ keepData = false } = {}) {
      await stopChild();
      await keyring.stop();
      if (!keepData) removeHome();
    },
  };
}
