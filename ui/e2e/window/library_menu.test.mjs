// In the real window, a Library source of 400 threads is windowed; the "⋯" menu of its 300th thread, opened and
// used by real mouse clicks at the points where they are drawn, runs its entry for that thread and no other.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { pageCommand, startDriver, loadPage, waitForPage } from "../lib/window.mjs";

const THREADS = 400;
const TARGET = 300;

let driver;

before(async () => {
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
});

// The list item of the thread titled `title` in the Threads list, as a script expression.
const rowOf = (title) =>
  `[...document.querySelectorAll('aside[aria-label="Threads"] li')].find((li) => li.querySelector("button")?.textContent.trim() === ${JSON.stringify(title)})`;

test("the menu of the 300th thread in a windowed list takes a real click on its entry", async () => {
  const session = await driver.open();
  try {
    await waitForPage(session);
    const { path } = await pageCommand(session, "create_capsule", { path: "window-menu.db", passphrase: "window pass" });
    await pageCommand(session, "create_capsule_entry", { name: "Window menu", path: "window-menu.db" });
    execFileSync("sqlite3", [
      path,
      `INSERT INTO projects (id, name, created_at, origin) VALUES (1, 'Harbour archive', '2026-01-01T00:00:00Z', 'chatgpt');
       WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${THREADS})
       INSERT INTO threads (project_id, title, origin, created_at)
         SELECT 1, 'Logbook ' || x, 'chatgpt', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' minutes') FROM n;`,
    ]);
    const threads = await pageCommand(session, "list_threads", { projectId: 1 });
    const target = threads[TARGET - 1];

    await loadPage(session, "/library/1");
    // Scrolled frame after frame until the row is drawn, then brought to the middle of the list.
    await session.waitFor(
      `const box = document.querySelector('aside[aria-label="Threads"] ul')?.parentElement;
       if (!box) return false;
       const row = ${rowOf(target.title)};
       if (row) { row.scrollIntoView({ block: "center" }); return true; }
       box.scrollTop += box.clientHeight;
       return false;`,
      { message: `the row of ${target.title}` },
    );
    const selectedBefore = await session.currentUrl();

    const trigger = await session.execute(
      `const box = ${rowOf(target.title)}.querySelector('button[aria-label="Actions"]').getBoundingClientRect();
       return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`,
    );
    await session.clickAt(trigger.x, trigger.y);
    await session.waitFor(`return document.querySelector('[role="menu"]') !== null;`);
    const entry = await session.execute(
      `const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((e) => e.textContent === "Rename");
       const box = item.getBoundingClientRect();
       return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`,
    );
    await session.clickAt(entry.x, entry.y);
    await session.waitFor(
      `return document.querySelector('[role="alertdialog"] input')?.value === ${JSON.stringify(target.title)};`,
      { message: `the Rename dialog of ${target.title}` },
    );
    assert.equal(await session.currentUrl(), selectedBefore, "the click selected no other thread");
  } finally {
    await session.quit();
  }
});
