// One instance per user: a second start hands over to the running program and exits, and no other
// process (the harness here) may work on the data directory the program holds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir } from "../lib/harness.mjs";
import { until } from "../lib/wait.mjs";

function start(binary, home, args = []) {
  const child = spawn(join(buildDir(), binary), args, {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.output = { stdout: "", stderr: "" };
  child.stdout.on("data", (c) => (child.output.stdout += c));
  child.stderr.on("data", (c) => (child.output.stderr += c));
  child.ended = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  return child;
}

test("a second start hands over to the running program, and the data directory stays its own", async () => {
  const home = mkdtempSync(join(tmpdir(), "qm-single-"));
  const first = start("quillmark", home);
  try {
    // The page's first command writes the registry of a new data directory.
    const registry = join(home, "com.quillmark.desktop", "config", "capsules.json");
    await until(() => existsSync(registry) || first.exitCode !== null, "the first program's page", {
      timeout: 30000,
      interval: 20,
    });
    assert.equal(first.exitCode, null, first.output.stderr);

    const second = start("quillmark", home);
    assert.equal(await second.ended, 0, second.output.stderr);
    assert.equal(first.exitCode, null, "the first program keeps running");

    const harness = start("quillmark-harness", home, ["--port", "0"]);
    assert.notEqual(await harness.ended, 0);
    assert.equal(harness.output.stdout, "");
    assert.equal(
      harness.output.stderr,
      `Another quillmark process is using the data directory ${join(home, "com.quillmark.desktop")}\n`,
    );
  } finally {
    if (first.exitCode === null) {
      process.kill(first.pid, "SIGTERM");
      await first.ended;
    }
    rmSync(home, { recursive: true, force: true });
  }
});

test("the program refuses to start on a data directory another process holds", async () => {
  const home = mkdtempSync(join(tmpdir(), "qm-single-"));
  const harness = start("quillmark-harness", home, ["--port", "0"]);
  try {
    await until(() => harness.output.stdout.includes("listening on") || harness.exitCode !== null, "the harness", {
      timeout: 30000,
      interval: 20,
    });
    assert.equal(harness.exitCode, null, harness.output.stderr);
    const program = start("quillmark", home);
    assert.equal(await program.ended, 101);
    assert.equal(
      program.output.stderr,
      `Another quillmark process is using the data directory ${join(home, "com.quillmark.desktop")}\n`,
    );
  } finally {
    if (harness.exitCode === null) {
      process.kill(harness.pid, "SIGTERM");
      await harness.ended;
    }
    rmSync(home, { recursive: true, force: true });
  }
});
