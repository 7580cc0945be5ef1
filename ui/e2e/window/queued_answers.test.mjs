// Answers handed back long after they were asked for. The page queues many commands behind one
// that holds the command thread for longer than WebKit keeps an idle script context, then
// navigates and queues more: every answer the current page still waits for arrives, and the
// program lives on; and the page's Cancel never waits behind them. The slow call exists only under
// --automation with QM_TEST_SLOW_CALL=1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDriver, loadPage, pageCommand, withPage } from "../lib/window.mjs";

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

test("answers queued behind a long call reach the page after it navigated", () =>
  withPage(driver, async (session) => {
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
    assert.equal(typeof (await pageCommand(session, "get_capsule_status")), "object");
  }));

// Asks for `count` answers of `size` objects each through the test-only echo of the slow call,
// the second half `pauseMs` after the first; `slowMs` (0: none) holds the command thread first.
// Each answer is compared in the page with what was sent and kept in window.__echoed under its
// number: "same", "differs" or the rejection.
const echoScript = `
  const [count, size, slowMs, pauseMs] = arguments;
  const ipc = window.__QUILLMARK_IPC__;
  const payload = (i) => Array.from({ length: size }, (_, j) => ({
    j, call: i, ratio: j / 7, even: j % 2 === 0, none: null,
    text: "answer " + i + "." + j + " — é ✓ 😀 \\"quoted\\"\\n\\u0000 end",
    list: [j, "x" + j, { deep: [j, -j, []] }, {}],
  }));
  const same = (a, b) => {
    if (a === b) return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && same(a[k], b[k]));
  };
  window.__echoed = {};
  window.__slow = ipc.invoke("test:slow_call", { ms: slowMs }).then((v) => v, (e) => "rejected: " + e);
  const ask = (from, to) => {
    for (let i = from; i < to; i++) {
      const sent = payload(i);
      ipc.invoke("test:slow_call", { ms: 0, echo: sent }).then(
        (value) => { window.__echoed[i] = same(value, sent) ? "same" : "differs"; },
        (error) => { window.__echoed[i] = "rejected: " + error; });
    }
  };
  const half = Math.floor(count / 2);
  ask(0, half);
  setTimeout(() => ask(half, count), pauseMs);`;

// Every answer arrives equal to what was sent, and the program still answers afterwards.
async function expectEchoed(session, count, timeout) {
  await session.waitFor(`return Object.keys(window.__echoed).length === ${count}`, { timeout });
  const echoed = await session.execute("return window.__echoed");
  const wrong = Object.entries(echoed).filter(([, answer]) => answer !== "same");
  assert.deepEqual(wrong, []);
  // Without an echo the slow call answers null, as a command with nothing to say does.
  assert.equal(await session.execute("return window.__slow"), null);
  assert.equal(typeof (await pageCommand(session, "get_capsule_status")), "object");
}

// WebKit drops the script context it lends messages after some 10 s without one: in the second case the
// first half waits behind the slow call through such a quiet spell, the second half is asked for after it.
for (const [name, slowMs, pauseMs] of [
  ["large answers in quick succession all reach the page intact", 0, 0],
  ["large answers given after a quiet spell reach the page intact", 16000, 12000],
]) {
  test(name, () =>
    withPage(driver, async (session) => {
      await session.execute(echoScript, 80, 500, slowMs, pauseMs);
      await expectEchoed(session, 80, 60000);
    }));
}

test("Cancel is answered at once, not behind the command that holds the thread", () =>
  withPage(driver, async (session) => {
    const order = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__QUILLMARK_IPC__;
      const order = [];
      const stop = ipc.listen(() => {});
      order.push(typeof stop);
      stop();
      Promise.all([
        ipc.invoke("test:slow_call", { ms: 8000 }).then(() => order.push("slow")),
        ipc.invoke("plugin:task|cancel", {}).then((answer) => order.push("cancel " + JSON.stringify(answer))),
      ]).then(() => done(order), (e) => done(String(e)));`);
    assert.deepEqual(order, ["function", "cancel null", "slow"]);
  }));
