// The window names itself by the application id, as its class on X11, so the desktop groups it with the
// installed launcher (com.quillmark.desktop.desktop, whose StartupWMClass is that id).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { buildDir } from "../lib/harness.mjs";
import { until } from "../lib/wait.mjs";

const run = promisify(execFile);

async function windowClass(title) {
  try {
    const { stdout } = await run("xprop", ["-name", title, "WM_CLASS"]);
    return stdout.trim();
  } catch {
    return null; // no such window yet
  }
}

test("the window's class is the application id", async () => {
  const home = mkdtempSync(join(tmpdir(), "qm-identity-"));
  const program = spawn(join(buildDir(), "quillmark"), [], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  program.stderr.on("data", (chunk) => (stderr += chunk));
  const ended = new Promise((resolve) => program.once("exit", resolve));
  try {
    const found = await until(async () => program.exitCode !== null || (await windowClass("Quillmark")), "the window", {
      timeout: 30000,
    });
    assert.equal(program.exitCode, null, stderr);
    assert.equal(found, 'WM_CLASS(STRING) = "com.quillmark.desktop", "com.quillmark.desktop"');
  } finally {
    if (program.exitCode === null) {
      process.kill(program.pid, "SIGTERM");
      await ended;
    }
    rmSync(home, { recursive: true, force: true });
  }
});
