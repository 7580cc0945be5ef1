// Saved Memory and Proposals on a capsule holding thousands of rows: each page lists its full load (500 items,
// 200 proposals) as a window of rows, from the first row on; a row far down is reached by scrolling the list,
// selected, shown in the detail, and stays selected in the page when the list scrolls back to the top.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startPageSession } from "../lib/pageSession.mjs";

const ITEMS = 3000;
const PROPOSALS = 400;

let session;
let page;

before(async () => {
  session = await startPageSession();
  ({ page } = session);
  const { path } = await session.call("create_capsule", { path: "long-lists.db", passphrase: "long lists" });
  await session.call("create_capsule_entry", { name: "Long lists", path: "long-lists.db" });
  // Later ids are updated and created later, so each list starts at its highest id.
  execFileSync("sqlite3", [
    path,
    `WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${ITEMS})
     INSERT INTO saved_memory_items (id, type, scope, key, value, confidence, status, source_kind, pinned, created_at, updated_at)
       SELECT x, 'preference', 'global', 'long-key-' || x, 'Value of item ' || x || ', long enough to wrap on a narrow list column.',
              0.7, 'active', 'manual', 0,
              strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' seconds'), strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' seconds')
       FROM n;
     WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${PROPOSALS})
     INSERT INTO memory_proposals (id, proposal_type, target_scope, payload_json, status, created_at)
       SELECT x, 'summary', 'thread', '{"kind":"manual_proposal","target_name":"Target ' || x || '","target_id":' || x || '}', 'pending',
              strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' seconds')
       FROM n;`,
  ]);
});

after(async () => {
  await session?.stop();
});

// Scrolls the list's own box to its end, frame after frame (rows are measured as they mount, which moves the
// end), until `selector` is in the page.
async function scrollToEndUntil(listLabel, selector) {
  await page.waitForFunction(
    ([label, wanted]) => {
      const box = document.querySelector(`ul[aria-label="${label}"]`)?.parentElement;
      if (box == null) return false;
      box.scrollTop = box.scrollHeight;
      return document.querySelector(wanted) !== null;
    },
    [listLabel, selector],
    { polling: "raf" },
  );
}

async function scrollToTop(listLabel) {
  await page.evaluate((label) => {
    document.querySelector(`ul[aria-label="${label}"]`).parentElement.scrollTop = 0;
  }, listLabel);
}

const pages = [
  {
    name: "Saved Memory",
    path: "/memory",
    list: "Saved memory items",
    attribute: "data-item-id",
    listed: 500,
    first: ITEMS,
    last: ITEMS - 499,
    // The list is one tab stop whose cards the arrow keys move between.
    control: "",
    back: "ArrowUp",
    detail: (id) => page.getByRole("heading", { name: `Memory #${id}` }),
  },
  {
    name: "Proposals",
    path: "/proposals",
    list: "Proposals",
    attribute: "data-proposal-id",
    listed: 200,
    first: PROPOSALS,
    last: PROPOSALS - 199,
    // The queue is one tab stop whose rows the arrow keys move between.
    control: " [data-roving-key]",
    back: "ArrowUp",
    detail: (id) => page.getByRole("heading", { name: `Proposal #${id}` }),
  },
];

for (const target of pages) {
  test(`${target.name}: a window of the first rows, the last listed row reached, selected and kept`, async () => {
    await page.goto(session.harness.url + target.path);
    const rows = page.locator(`[${target.attribute}]`);
    await page.locator(`[${target.attribute}="${target.first}"]`).waitFor();
    const mounted = await rows.count();
    assert.ok(mounted > 0 && mounted < target.listed / 2, `${mounted} of ${target.listed} rows are in the page`);

    const lastSelector = `[${target.attribute}="${target.last}"]`;
    await scrollToEndUntil(target.list, lastSelector);
    // Nothing past the page's load is listed.
    assert.equal(await page.locator(`[${target.attribute}="${target.last - 1}"]`).count(), 0);
    await page.locator(lastSelector).click();
    await target.detail(target.last).waitFor();
    assert.equal(await page.locator(lastSelector).getAttribute("aria-current"), "true");

    // Keyboard order follows the list: backwards from the last row's first control reaches the row above it.
    await page.locator(lastSelector + target.control).focus();
    await page.keyboard.press(target.back);
    const above = await page.evaluate((attribute) => document.activeElement?.closest(`[${attribute}]`)?.getAttribute(attribute) ?? null, target.attribute);
    assert.equal(above, String(target.last + 1));

    // Back at the top, the first rows show again and the selected row is still in the page, still selected.
    await scrollToTop(target.list);
    await page.locator(`[${target.attribute}="${target.first}"]`).waitFor();
    assert.equal(await page.locator(lastSelector).getAttribute("aria-current"), "true");
  });
}
