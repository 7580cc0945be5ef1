// Answers handed back long after they were asked for. The page queues many commands behind one
// that holds the command thread for longer than WebKit keeps an idle script context, then
// navigates and queues more: every answer the current page still waits for arrives, and the
// program lives on; and the page's Cancel never waits behind them. The slow call exists only under
// --automation with QM_TEST_SLOW_CALL=1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDriver, loadPage, waitForPage } from "../lib/window.mjs";

let driver;
before(async () => {
  driver = await startDriver({ env: { QM_TEST_SLOW_CALL: "1" } });
});
after(async () => {
  await driver?.stop();
});

// Queues a slow call of `ms` and `count` ordinary reads behind it; each answer (or rejection) is
// kept in window.__answers under its number.
const queueScript = `
  const [ms, count] = arguments;
  const ipc = window.__QUILLMARK_IPC__;
  window.__answers = {};
  window.__slow = ipc.invoke("test:slow_call", { ms }).then(() => "done", (e) => "rejected: " + e);
  const names = ["get_capsule_status", "get_capsule_registry", "get_credential_store_status", "get_local_memory_api_status"];
  for (let i = 0; i < count; i++) {
    ipc.invoke(names[i % names.length], {}).then(
      (value) => { window.__answers[i] = { ok: value !== undefined }; },
      (error) => { window.__answers[i] = { rejected: String(error) }; });
  }`;

test("answers queued behind a long call reach the page after it navigated", async () => {
  const session = await driver.open();
  try {
    await waitForPage(session);
    await session.execute(queueScript, 14000, 40);
    // The first page's answers are no longer asked for once it has gone.
    await loadPage(session, "/library");
    await session.execute(queueScript, 1000, 40);
    await loadPage(session, "/search");
    await session.execute(queueScript, 1000, 60);
    await session.waitFor("return Object.keys(window.__answers).length === 60", { timeout: 60000 });
    const answers = await session.execute("return window.__answers");
    for (const [i, answer] of Object.entries(answers)) {
      assert.deepEqual(answer, { ok: true }, `answer ${i}`);
    }
    assert.equal(await session.execute("return window.__slow"), "done");
    // The program still answers a fresh call after all of them.
    const status = await session.executeAsync(
      "const done = arguments[arguments.length - 1]; window.__QUILLMARK_IPC__.invoke('get_capsule_status', {}).then((s) => done(typeof s), (e) => done(String(e)));",
    );
    assert.equal(status, "object");
  } finally {
    await session.quit();
  }
});

test("Cancel is answered at once, not behind the command that holds the thread", async () => {
  const session = await driver.open();
  try {
    await waitForPage(session);
    const order = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__QUILLMARK_IPC__;
      const order = [];
      const stop = ipc.listen(() => {});
      order.push(typeof stop);
      stop();
      Promise.all([
        ipc.invoke("test:slow_call", { ms: 3000 }).then(() => order.push("slow")),
        ipc.invoke("plugin:task|cancel", {}).then((answer) => order.push("cancel " + JSON.stringify(answer))),
      ]).then(() => done(order), (e) => done(String(e)));`);
    assert.deepEqual(order, ["function", "cancel null", "slow"]);
  } finally {
    await session.quit();
  }
});
