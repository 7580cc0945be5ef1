// Saved Memory's list and the Lab's navigation from the keyboard alone, on a real capsule through the harness: each
// list is one tab stop, the arrow keys, Home and End move inside it (also to rows far outside a windowed list's
// first window), and Enter chooses the focused row.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startPageSession } from "../lib/pageSession.mjs";

const ITEMS = 300;
const THREADS = 300;

let session;
let page;
let harbour;
let orchard;
let threadIds;
let threadTitles;

before(async () => {
  session = await startPageSession();
  ({ page } = session);
  const { path } = await session.call("create_capsule", { path: "keyboard-lists.db", passphrase: "keyboard lists" });
  await session.call("create_capsule_entry", { name: "Keyboard lists", path: "keyboard-lists.db" });
  harbour = await session.call("create_project", { name: "Harbour archive" });
  orchard = await session.call("create_project", { name: "Orchard notes" });
  // Later ids are updated later, so Saved Memory lists the highest id first.
  execFileSync("sqlite3", [
    path,
    `WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${ITEMS})
     INSERT INTO saved_memory_items (id, type, scope, key, value, confidence, status, source_kind, pinned, created_at, updated_at)
       SELECT x, 'preference', 'global', 'bed-key-' || x, 'Value of item ' || x, 0.7, 'active', 'manual', 0,
              strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' seconds'), strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' seconds')
       FROM n;
     WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${THREADS})
     INSERT INTO threads (project_id, title, origin, created_at)
       SELECT ${harbour.id}, 'Logbook ' || x, 'manual', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' minutes') FROM n;`,
  ]);
  const threads = await session.call("list_threads", { projectId: harbour.id });
  threadIds = threads.map((thread) => thread.id);
  threadTitles = new Map(threads.map((thread) => [thread.id, thread.title]));
  assert.equal(threadIds.length, THREADS);
});

after(async () => {
  await session?.stop();
});

const focusedKey = () => page.evaluate(() => document.activeElement?.getAttribute("data-roving-key") ?? null);
const focusMatches = (selector) => page.waitForFunction((wanted) => document.activeElement?.matches(wanted) ?? false, selector);

/** Presses Tab until the focused element matches `selector`, at most `limit` times. */
async function tabTo(selector, limit = 80) {
  for (let presses = 1; presses <= limit; presses++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((wanted) => document.activeElement?.matches(wanted) ?? false, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

/** The list rows of `within` that Tab stops at. */
const rovingStops = (within) => page.evaluate((box) => document.querySelectorAll(`${box} [data-roving-key][tabindex="0"]`).length, within);

/** The elements of `within` that Tab stops at. */
const tabStops = (within) =>
  page.evaluate((box) => document.querySelectorAll(`${box} :is(button, a[href], input, [tabindex]):not([tabindex="-1"], :disabled)`).length, within);

test("Saved Memory's windowed list is one tab stop; arrows, Home and End move, Enter shows the item", async () => {
  await page.goto(session.harness.url + "/memory");
  const list = 'ul[aria-label="Saved memory items"]';
  await page.locator(`${list} [data-item-id="${ITEMS}"]`).waitFor();
  const mounted = await page.locator(`${list} [data-item-id]`).count();
  assert.ok(mounted < ITEMS / 2, `${mounted} of ${ITEMS} cards are in the page`);
  assert.equal(await tabStops(list), 1);

  await tabTo(`${list} [data-roving-key]`);
  assert.equal(await focusedKey(), String(ITEMS));
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedKey(), String(ITEMS - 1));
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focusedKey(), String(ITEMS), "ArrowUp stops at the first card");
  // End reaches the last card, far outside the first window; focus follows it into view.
  await page.keyboard.press("End");
  await focusMatches(`${list} [data-roving-key="1"]`);
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Memory #1" }).waitFor();
  assert.equal(await page.locator(`${list} [data-item-id="1"]`).getAttribute("aria-current"), "true");
  await page.keyboard.press("Home");
  await focusMatches(`${list} [data-roving-key="${ITEMS}"]`);
  await page.keyboard.press(" ");
  await page.getByRole("heading", { name: `Memory #${ITEMS}` }).waitFor();

  // Tab leaves the list at once, and coming back lands on the card last focused.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate((box) => document.activeElement?.closest(box) == null, list), true);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focusedKey(), String(ITEMS - 1));
  assert.equal(await tabStops(list), 1);
  assert.deepEqual(page.problems, []);
});

test("the Lab's navigation: projects and a windowed thread list are one tab stop each, moved by arrows", async () => {
  await page.goto(`${session.harness.url}/lab`);
  const navigation = 'nav[aria-label="Lab navigation"]';
  const projects = `${navigation} section[aria-label="Projects"]`;
  const projectKey = (id) => `project:${id}`;
  const threadKey = (id) => `thread:${id}`;
  await page.locator(`${projects} [data-roving-key="${projectKey(orchard.id)}"]`).waitFor();
  const projectOrder = await page.evaluate(
    (box) => [...document.querySelectorAll(`${box} > ul > li > [data-roving-key]`)].map((row) => row.getAttribute("data-roving-key")),
    projects,
  );
  assert.deepEqual([...projectOrder].sort(), [projectKey(harbour.id), projectKey(orchard.id)].sort());
  // One row of the projects list takes Tab (the open project's "New Thread" is a button of its own).
  assert.equal(await rovingStops(projects), 1);

  await tabTo(`${projects} [data-roving-key]`);
  assert.equal(await focusedKey(), projectOrder[0]);
  await page.keyboard.press("End");
  assert.equal(await focusedKey(), projectOrder[1]);
  await page.keyboard.press("Home");
  assert.equal(await focusedKey(), projectOrder[0]);
  // To the Harbour project and open it: its 300 threads are listed as a window, one more tab stop.
  if (projectOrder[0] !== projectKey(harbour.id)) await page.keyboard.press("ArrowDown");
  assert.equal(await focusedKey(), projectKey(harbour.id));
  await page.keyboard.press("Enter");
  const threads = `${navigation} [data-roving-key^="thread:"]`;
  await page.locator(threads).first().waitFor();
  const mounted = await page.locator(threads).count();
  assert.ok(mounted < THREADS / 2, `${mounted} of ${THREADS} thread rows are in the page`);
  // The projects list and the thread list: one row of each takes Tab.
  assert.equal(await rovingStops(projects), 2);

  await tabTo(threads);
  assert.equal(await focusedKey(), threadKey(threadIds[0]));
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedKey(), threadKey(threadIds[1]));
  const last = threadIds.at(-1);
  await page.keyboard.press("End");
  await focusMatches(`[data-roving-key="${threadKey(last)}"]`);
  await page.keyboard.press("Enter");
  await page.getByTestId("lab-location").filter({ hasText: ` / ${threadTitles.get(last)}` }).waitFor();
  await page.keyboard.press("Home");
  await focusMatches(`[data-roving-key="${threadKey(threadIds[0])}"]`);
  // Tab leaves the thread list for what follows the projects, never another thread.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-roving-key")?.startsWith("thread:") ?? false), false);
  assert.deepEqual(page.problems, []);
});
