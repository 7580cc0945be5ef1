// The frame's reads on the memory routes, recorded as the page sends them: a read that the lifecycle strip and
// its page both make goes out once per change, the first page reads leave right after the start-up reads, and
// a write makes the next read go out again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPageSession } from "../lib/pageSession.mjs";

let session;

// Runs in the page before its own scripts: every command the page sends, with when it left and answered, and
// whether the route's fallback was ever on screen.
const recordCommands = () => {
  const send = window.fetch.bind(window);
  window.__sentCommands = [];
  window.__fallbackShown = false;
  new MutationObserver(() => {
    if (document.body?.textContent.includes("Loading workspace...")) window.__fallbackShown = true;
  }).observe(document, { childList: true, subtree: true, characterData: true });
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.includes("/__ipc/")) return send(input, init);
    const entry = { name: decodeURIComponent(url.split("/__ipc/")[1]), args: init?.body ?? "{}", sent: performance.now(), answered: null };
    window.__sentCommands.push(entry);
    try {
      return await send(input, init);
    } finally {
      entry.answered = performance.now();
    }
  };
};

// Until every command sent has answered and two more frames have passed with nothing new sent: the effects of
// the render that showed the answers have run by then.
async function settledCommands(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    for (;;) {
      const count = window.__sentCommands.length;
      if (window.__sentCommands.every((entry) => entry.answered !== null)) {
        await frame();
        await frame();
        if (window.__sentCommands.length === count && window.__sentCommands.every((entry) => entry.answered !== null)) {
          return window.__sentCommands;
        }
      }
      await frame();
    }
  });
}

function repeatedReads(commands) {
  const counts = new Map();
  for (const { name, args } of commands) {
    if (!name.startsWith("get_") && !name.startsWith("list_")) continue;
    const key = `${name} ${args}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].filter(([, count]) => count > 1).map(([key, count]) => `${key} ×${count}`);
}

before(async () => {
  session = await startPageSession();
  await session.call("create_capsule", { path: "frame-reads.db", passphrase: "frame reads" });
  await session.call("create_capsule_entry", { name: "Frame reads", path: "frame-reads.db" });
  for (let i = 0; i < 3; i++) {
    await session.call("create_saved_memory_item", {
      req: { type: "preference", scope: "global", key: `frame-key-${i}`, value: `Frame value ${i}`, confidence: 0.7, tags: "frame" },
    });
  }
  for (let i = 0; i < 2; i++) {
    await session.call("create_memory_proposal", {
      req: { proposal_type: "summary", target_scope: "thread", payload_json: JSON.stringify({ kind: "manual_proposal", target_id: i }) },
    });
  }
  await session.page.addInitScript(recordCommands);
});

after(async () => {
  await session?.stop();
});

const routes = [
  { path: "/", module: "Dashboard", shown: (page) => page.getByRole("heading", { name: "Memory Workbench" }) },
  { path: "/proposals", module: "Proposals", shown: (page) => page.locator("[data-proposal-id]").nth(1) },
  { path: "/memory", module: "SavedMemory", shown: (page) => page.locator("[data-item-id]").nth(2) },
];

for (const route of routes) {
  test(`${route.path}: each read goes out once, and the page's module is fetched beside the start-up reads`, async () => {
    const page = session.page;
    await page.goto(session.harness.url + route.path);
    await route.shown(page).waitFor();
    // The strip has its counts: "2 pending" on the Review step.
    await page.locator('nav[aria-label="Model improvement lifecycle"] [data-step="review"]', { hasText: "2 pending" }).waitFor();
    const commands = await settledCommands(page);
    assert.deepEqual(repeatedReads(commands), []);
    for (const name of ["get_memory_health", "list_training_snapshots", "list_training_experiments", "list_quality_gate_reports"]) {
      assert.equal(commands.filter((entry) => entry.name === name).length, 1, name);
    }
    // The page's module was asked for beside the start-up reads (the capsule status is asked for by the
    // document's head, before the page's code runs, so it may answer first), before the page first rendered,
    // and the route never held its fallback on screen.
    const { moduleStart, routeStart } = await page.evaluate(
      (name) => ({
        moduleStart: performance.getEntriesByType("resource").find((entry) => new URL(entry.name).pathname.match(new RegExp(`/${name}-[^/]*\\.js$`)))?.startTime,
        routeStart: performance.getEntriesByName("quillmark:route-start").at(-1)?.startTime,
      }),
      route.module,
    );
    assert.ok(moduleStart !== undefined, `the ${route.module} module was fetched`);
    assert.ok(routeStart !== undefined, "the page marked its start");
    assert.ok(moduleStart < routeStart, "the module was asked for before the page first rendered");
    const startUpReads = commands.filter((entry) => ["get_capsule_registry", "get_capsule_status", "get_credential_store_status"].includes(entry.name));
    assert.equal(startUpReads.length, 3, "each start-up read went out once");
    assert.equal(await page.evaluate(() => window.__fallbackShown), false);
    assert.deepEqual(page.problems, []);
  });
}

test("after a write the next read of the same thing goes out again, once", async () => {
  const page = session.page;
  await page.goto(session.harness.url + "/memory");
  await page.locator("[data-item-id]").nth(2).click();
  await settledCommands(page);
  const before = await page.evaluate(() => window.__sentCommands.length);
  await page.getByRole("button", { name: "Confirm", exact: true }).click();
  await page.getByText(/Memory #\d+ confirmed\./).waitFor();
  const after = (await settledCommands(page)).slice(before);
  const write = after.find((entry) => entry.name === "confirm_saved_memory_item");
  assert.ok(write, "the confirm was sent");
  const healthReads = after.filter((entry) => entry.name === "get_memory_health");
  assert.equal(healthReads.length, 1);
  assert.ok(healthReads[0].sent >= write.answered, "health is read again after the write answered");
  assert.deepEqual(repeatedReads(after), []);
});
