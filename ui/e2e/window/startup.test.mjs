// Start-up failures end the process with status 101 and one line on the error stream.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { buildDir } from "../lib/harness.mjs";

test("without a display the program exits with 101 and one line", async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(join(buildDir(), "quillmark"), ["--ignored-argument"], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const code = await new Promise((resolve) => child.once("exit", resolve));
  assert.equal(code, 101);
  assert.equal(stderr, "the application failed to run: cannot open a display\n");
});
