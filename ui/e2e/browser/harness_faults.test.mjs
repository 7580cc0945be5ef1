// Faults of the harness found by trying it: bytes that are no UTF-8, a NUL in a command name,
// cross-site requests, Host headers that only look like loopback, and a second process on the
// same data directory.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, startHarness } from "../lib/harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

// A raw request, with headers that fetch would not let a caller set.
function rawPost(path, headers, body = "{}") {
  const { port } = new URL(harness.url);
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, method: "POST", headers }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const post = (path, headers = { "Content-Type": "application/json" }, body = "{}") =>
  fetch(harness.url + path, { method: "POST", headers, body }).then(async (r) => ({
    status: r.status,
    body: await r.json(),
  }));

test("a command name that is no UTF-8 is rejected with a valid text, and the harness lives on", async () => {
  assert.deepEqual(await post("/__ipc/%FF"), { status: 400, body: "Command \uFFFD not found" });
  assert.deepEqual(await post("/__ipc/a%C3"), { status: 400, body: "Command a\uFFFD not found" });
  assert.equal((await harness.call("get_capsule_status")).status, 200);
});

test("a NUL byte in the command name runs no command of the prefix's name", async () => {
  assert.deepEqual(await post("/__ipc/get_capsule_status%00x"), {
    status: 400,
    body: "Command get_capsule_status%00x not found",
  });
  assert.deepEqual(await post("/__ipc/get_capsule_status%00"), {
    status: 400,
    body: "Command get_capsule_status%00 not found",
  });
});

test("a cross-site POST runs no command", async () => {
  const dir = join(harness.dataHome, "com.quillmark.desktop");
  const create = JSON.stringify({ path: "planted.db", passphrase: "x" });
  // What a form or a no-preflight fetch on another site sends.
  let r = await post("/__ipc/create_capsule", { "Content-Type": "text/plain;charset=UTF-8" }, create);
  assert.deepEqual(r, { status: 415, body: "The request body must be sent as application/json" });
  r = await rawPost("/__ipc/create_capsule", { Origin: "http://evil.example", "Content-Type": "text/plain" }, create);
  assert.equal(r.status, 403);
  r = await rawPost("/__ipc/create_capsule", { Origin: "http://evil.example", "Content-Type": "application/json" }, create);
  assert.deepEqual(r, { status: 403, text: JSON.stringify("Forbidden: a request from another origin") });
  r = await rawPost("/__test/dialog", { Origin: "null", "Content-Type": "application/json" }, '{"path": "/etc/passwd"}');
  assert.equal(r.status, 403);
  assert.equal(existsSync(join(dir, "planted.db")), false);

  // The page's own origin, with a charset, passes.
  r = await rawPost("/__ipc/get_capsule_status", {
    Origin: harness.url,
    "Content-Type": "Application/JSON; charset=utf-8",
  });
  assert.equal(r.status, 200);
});

test("the Host header is parsed as host and port and compared exactly", async () => {
  const { port } = new URL(harness.url);
  const json = { "Content-Type": "application/json" };
  for (const host of [
    "127.0.0.1:evil.com",
    "[::1]evil.com",
    "[::1]:evil.com",
    "127.0.0.1.evil.com",
    "localhost.evil.com:" + port,
    "127.0.0.1:" + (Number(port) === 65535 ? 1 : Number(port) + 1),
    "127.0.0.1:" + port + "0",
    "127.0.0.1:",
    "evil.com",
  ]) {
    const r = await rawPost("/__ipc/get_capsule_status", { ...json, Host: host });
    assert.equal(r.status, 403, host);
  }
  for (const host of ["127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, "localhost"]) {
    const r = await rawPost("/__ipc/get_capsule_status", { ...json, Host: host });
    assert.equal(r.status, 200, host);
  }
});

// Starts a harness with XDG_DATA_HOME set by the shell, so its path may hold any bytes.
function spawnHarness(dataHomeShellWord) {
  return spawn(
    "bash",
    ["-c", `export XDG_DATA_HOME=${dataHomeShellWord}; exec "$0" --port 0`, join(buildDir(), "quillmark-harness")],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
}

function outcome(child) {
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (c) => (stdout += c));
  child.stderr.on("data", (c) => (stderr += c));
  return new Promise((resolve) => child.once("exit", (code) => resolve({ code, stdout, stderr })));
}

test("a second harness on the same data directory refuses to start", async () => {
  const second = spawnHarness(`'${harness.dataHome}'`);
  const { code, stdout, stderr } = await outcome(second);
  assert.notEqual(code, 0);
  assert.equal(stdout, "");
  assert.equal(
    stderr,
    `Another quillmark process is using the data directory ${join(harness.dataHome, "com.quillmark.desktop")}\n`,
  );
  assert.equal((await harness.call("get_capsule_status")).status, 200, "the first one still serves");
});

test("a data directory whose path is no UTF-8 gives valid rejection texts", async () => {
  const base = mkdtempSync(join(tmpdir(), "qm-bytes-"));
  const child = spawnHarness(`"${base}/$(printf 'd\\377')"`);
  try {
    const url = await new Promise((resolve, reject) => {
      child.stdout.once("data", (line) => resolve(/listening on (\S+)/.exec(String(line))[1]));
      child.once("exit", (code) => reject(new Error(`harness exited with ${code}`)));
    });
    const call = async (name, args) => {
      const r = await fetch(`${url}/__ipc/${name}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return { status: r.status, body: await r.json() };
    };
    const created = await call("create_capsule", { path: "a.db", passphrase: "pw" });
    // Whatever the file system made of it, the answer is JSON and names the path readably.
    if (created.status === 200) assert.match(created.body.path, /\/d\uFFFD\/com\.quillmark\.desktop\/a\.db$/);
    else assert.equal(typeof created.body, "string");
    const opened = await call("open_capsule", { path: "missing.db", passphrase: "pw" });
    assert.deepEqual(opened, { status: 400, body: "Capsule file does not exist" });
    assert.equal(readdirSync(base).length, 1);
  } finally {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      process.kill(child.pid, "SIGTERM");
      await exited;
    }
    rmSync(base, { recursive: true, force: true });
  }
});
