// The window never waits on a command: while one runs on the command thread, the window still
// answers WebDriver (its title, a screenshot), and the calls after it still run in order. The slow call
// is long enough that a loaded machine still answers well within it: what shows the window answered in
// time is that neither call had finished when it did, not a clock.
// The slow call exists only under --automation with QM_TEST_SLOW_CALL=1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDriver, waitForPage } from "../lib/window.mjs";

let driver;
before(async () => {
  driver = await startDriver({ env: { QM_TEST_SLOW_CALL: "1" } });
});
after(async () => {
  await driver?.stop();
});

test("the window answers while a slow command is in flight", async () => {
  const session = await driver.open();
  try {
    await waitForPage(session);
    await session.execute(`
      window.__order = [];
      const ipc = window.__QUILLMARK_IPC__;
      ipc.invoke("test:slow_call", { ms: 15000 }).then(() => window.__order.push("slow"));
      ipc.invoke("get_capsule_status", {}).then(() => window.__order.push("status"));`);
    assert.match(await session.title(), /quillmark/i);
    const shot = await session.screenshot();
    assert.equal(shot.subarray(1, 4).toString(), "PNG");
    const during = await session.execute("return window.__order.slice()");
    assert.deepEqual(during, [], "both calls were still waiting on the command thread");
    await session.waitFor("return window.__order.length === 2", { timeout: 60000 });
    assert.deepEqual(await session.execute("return window.__order"), ["slow", "status"]);
  } finally {
    await session.quit();
  }
});
