// The Lab's navigation on a project of 600 threads, against the real backend: the thread tree holds a window of
// rows from the first thread on; the last thread is reached by scrolling the navigation, selected, keeps keyboard
// order with the row above it, and stays in the page, selected, when the navigation scrolls back to the top.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startPageSession } from "../lib/pageSession.mjs";

const THREADS = 600;

let session;
let page;
let project;
let listed;
let titles;

before(async () => {
  session = await startPageSession();
  ({ page } = session);
  const { path } = await session.call("create_capsule", { path: "lab-long.db", passphrase: "lab long" });
  await session.call("create_capsule_entry", { name: "Lab long", path: "lab-long.db" });
  project = await session.call("create_project", { name: "Harbour archive" });
  execFileSync("sqlite3", [
    path,
    `WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${THREADS})
     INSERT INTO threads (project_id, title, origin, created_at)
       SELECT ${project.id}, 'Logbook ' || x, 'manual', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' minutes') FROM n;`,
  ]);
  const threads = await session.call("list_threads", { projectId: project.id });
  listed = threads.map((thread) => thread.id);
  titles = new Map(threads.map((thread) => [thread.id, thread.title]));
  assert.equal(listed.length, THREADS);
});

after(async () => {
  await session?.stop();
});

const navigation = 'nav[aria-label="Lab navigation"]';
const row = (id) => `${navigation} [data-thread-id="${id}"]`;

test("a window of thread rows; the last thread reached, selected, in keyboard order, and kept", async () => {
  await page.goto(`${session.harness.url}/lab/${project.id}`);
  await page.locator(row(listed[0])).waitFor();
  const mounted = await page.locator(`${navigation} [data-thread-id]`).count();
  assert.ok(mounted > 0 && mounted < THREADS / 2, `${mounted} of ${THREADS} thread rows are in the page`);

  // Scrolled to its end frame after frame (rows are measured as they mount, which moves the end).
  const last = listed.at(-1);
  await page.waitForFunction(
    ([box, wanted]) => {
      const nav = document.querySelector(box);
      nav.scrollTop = nav.scrollHeight;
      return document.querySelector(wanted) !== null;
    },
    [navigation, row(last)],
    { polling: "raf" },
  );
  await page.locator(`${row(last)} > button`).click();
  await page.getByTestId("lab-location").filter({ hasText: ` / ${titles.get(last)}` }).waitFor();
  assert.equal(await page.locator(`${row(last)} > button`).getAttribute("aria-expanded"), "true");

  // Up from the last thread's button, the keyboard reaches the thread listed above it.
  await page.locator(`${row(last)} > button`).focus();
  await page.keyboard.press("ArrowUp");
  const above = await page.evaluate(() => document.activeElement?.closest("[data-thread-id]")?.getAttribute("data-thread-id") ?? null);
  assert.equal(above, String(listed.at(-2)));

  // Back at the top the first rows show again, and the selected thread is still in the page, still expanded.
  await page.evaluate((box) => (document.querySelector(box).scrollTop = 0), navigation);
  await page.locator(row(listed[0])).waitFor();
  assert.equal(await page.locator(`${row(last)} > button`).getAttribute("aria-expanded"), "true");
  assert.deepEqual(page.problems, []);
});
