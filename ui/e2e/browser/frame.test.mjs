// The real page in headless Chromium against the real backend: the page loads under its policy,
// commands travel both ways unchanged, and deep routes reload to the entry page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/browser.mjs";

let harness;
let browser;

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
});

test("the entry page loads under its policy with no console error", async () => {
  const page = await browser.newPage();
  const response = await page.goto(harness.url + "/");
  assert.equal(response.headers()["content-type"], "text/html");
  const policy = response.headers()["content-security-policy"];
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
  assert.match(policy, /frame-ancestors 'none'$/);
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("answers and rejections travel back unchanged", async () => {
  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const status = await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("get_capsule_status", {}));
  assert.deepEqual(status, { is_open: false, path: null, opened_at: null });

  const rejections = await page.evaluate(async () => {
    const out = [];
    for (const name of [" get_run", "Get_Run", "plugin:fs|read_file"]) {
      try {
        await window.__QUILLMARK_IPC__.invoke(name, { runId: "x" });
        out.push("resolved");
      } catch (e) {
        out.push(e);
      }
    }
    return out;
  });
  assert.deepEqual(rejections, [
    "Command  get_run not found",
    "Command Get_Run not found",
    "Command plugin:fs|read_file not allowed by ACL",
  ]);
  await page.close();
});

test("a deep route reload answers the entry page", async () => {
  const page = await browser.newPage();
  const response = await page.goto(harness.url + "/library/some/deep/route");
  assert.equal(response.status(), 200);
  assert.equal(response.headers()["content-type"], "text/html");
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
  assert.equal(new URL(page.url()).pathname, "/library/some/deep/route");
  await page.reload();
  await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
  assert.equal(new URL(page.url()).pathname, "/library/some/deep/route");
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("the harness refuses non-loopback hosts and non-JSON bodies", async () => {
  const port = new URL(harness.url).port;
  const { request } = await import("node:http");
  const status = await new Promise((resolve, reject) => {
    const req = request(
      { host: "127.0.0.1", port, path: "/", headers: { Host: "example.com" } },
      (res) => {
        res.resume();
        resolve(res.statusCode);
      },
    );
    req.on("error", reject);
    req.end();
  });
  assert.equal(status, 403);

  const response = await fetch(`${harness.url}/__ipc/get_capsule_status`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: "{",
  });
  assert.equal(response.status, 400);
  assert.match(await response.json(), /not a JSON argument object/);
});
