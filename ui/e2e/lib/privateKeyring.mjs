// A Secret Service of one harness's own: a private session bus and an unlocked throwaway keyring in a fresh
// folder. Harnesses running side by side share no provider keys, so one file's saved or cleared keys never
// show up in another's store. Both daemons are stopped by the process ids started here.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { stopOnExit } from "./stopOnExit.mjs";

function collectStderr(child) {
  let text = "";
  child.stderr.on("data", (chunk) => (text += chunk));
  return () => text.trim();
}

function exitText(code, signal, stderr) {
  return `${code ?? signal}${stderr() ? `: ${stderr()}` : ""}`;
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  process.kill(child.pid, "SIGTERM");
  await exited;
}

/** Answers { env, stop() }: `env` names the private bus for the harness's environment. */
export async function startPrivateKeyring() {
  const dir = mkdtempSync(join(tmpdir(), "qm-keyring-"));
  const runtimeDir = join(dir, "run");
  mkdirSync(runtimeDir, { mode: 0o700 });
  const started = [];
  const stop = async () => {
    for (const child of [...started].reverse()) await stopChild(child);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    started.push(bus);
    stopOnExit(bus);
    const busStderr = collectStderr(bus);
    const address = await new Promise((resolve, reject) => {
      const early = (code, signal) => reject(new Error(`dbus-daemon exited early with ${exitText(code, signal, busStderr)}`));
      bus.once("exit", early);
      createInterface({ input: bus.stdout }).once("line", (line) => {
        bus.off("exit", early);
        resolve(line.trim());
      });
    });
    const env = {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: dir,
      XDG_DATA_HOME: join(dir, "data"),
      XDG_RUNTIME_DIR: runtimeDir,
    };
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      env,
      stdio: ["pipe", "ignore", "pipe"],
    });
    started.push(keyring);
    stopOnExit(keyring);
    const keyringStderr = collectStderr(keyring);
    keyring.stdin.end("throwaway");
    // The harness's first credential call must find this keyring on the bus: a call before it owns the name
    // would have the bus start a keyring of its own, which nobody stops.
    const waiter = spawn("gdbus", ["wait", "--session", "--timeout", "30", "org.freedesktop.secrets"], {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    const waiterStderr = collectStderr(waiter);
    const keyringEarly = new Promise((_, reject) =>
      keyring.once("exit", (code, signal) =>
        reject(new Error(`gnome-keyring-daemon exited early with ${exitText(code, signal, keyringStderr)}`)),
      ),
    );
    const owned = new Promise((resolve, reject) =>
      waiter.once("exit", (code, signal) =>
        code === 0 ? resolve() : reject(new Error(`no keyring on the private bus: ${exitText(code, signal, waiterStderr)}`)),
      ),
    );
    try {
      await Promise.race([owned, keyringEarly]);
    } finally {
      await stopChild(waiter);
      keyringEarly.catch(() => {});
    }
    return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
