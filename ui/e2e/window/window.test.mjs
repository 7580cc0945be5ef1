// The real program in a real window: it starts, renders, commands cross the real bridge, and local
// storage survives a restart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startDriver, withPage } from "../lib/window.mjs";
import { buildDir } from "../lib/harness.mjs";

let driver;

before(async () => {
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
});

test("the window renders the page and commands cross the bridge", () =>
  withPage(driver, async (session) => {
    assert.equal(await session.currentUrl(), "app://localhost/");
    const status = await session.executeAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__QUILLMARK_IPC__.invoke('get_capsule_status', {}).then(done, (e) => done({ rejected: e }));",
    );
    assert.deepEqual(status, { is_open: false, path: null, opened_at: null });
    const rejected = await session.executeAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__QUILLMARK_IPC__.invoke('get_Run ', {}).then((v) => done({ resolved: v }), (e) => done(e));",
    );
    assert.equal(rejected, "Command get_Run  not found");
    const shots = join(buildDir(), "screenshots");
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, "window-start.png"), await session.screenshot());
  }));

test("navigation away from the page is refused", () =>
  withPage(driver, async (session) => {
    await session.execute("window.location.href = 'https://example.com/'");
    await session.execute("window.open('https://example.com/')");
    // The page must still be ours and still answer commands.
    const status = await session.executeAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__QUILLMARK_IPC__.invoke('get_capsule_status', {}).then(done, done);",
    );
    assert.equal(status.is_open, false);
    assert.equal(await session.currentUrl(), "app://localhost/");
  }));

test("local storage survives a restart", async () => {
  await withPage(driver, (session) => session.execute("localStorage.setItem('quillmark:e2e-restart', 'kept')"));
  await withPage(driver, async (session) => {
    assert.equal(await session.execute("return localStorage.getItem('quillmark:e2e-restart')"), "kept");
  });
});

test("malformed bridge messages are refused with a clear text", () =>
  withPage(driver, async (session) => {
    const answers = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const post = (m) => window.webkit.messageHandlers.quillmark.postMessage(m)
        .then((v) => ({ resolved: v }), (e) => e.message);
      Promise.all([
        post(5),
        post({ args: {} }),
        post({ name: "get_capsule_status", args: [1] }),
        post({ name: "get_capsule_status", args: {} }),
      ]).then(done);`);
    // Straight to the handler, so in the reply's own form: tagged text, "!" refused, "=" answered.
    assert.deepEqual(answers.slice(0, 3), [
      "!Malformed command message: expected an object",
      "!Malformed command message: no command name",
      "!Malformed command message: arguments must be an object",
    ]);
    assert.equal(answers[3][0], "=");
    assert.deepEqual(JSON.parse(answers[3].slice(1)), { is_open: false, path: null, opened_at: null });
  }));
