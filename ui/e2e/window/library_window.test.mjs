// The real program imports a made-up ChatGPT archive chosen in its file dialog (answered by the
// automation hook) and opens one of its threads in the Library.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageCommand, settle, startDriver, loadPage, waitForPage } from "../lib/window.mjs";
import { buildDir } from "../lib/harness.mjs";
import { GARDEN_TITLE, PREFERENCE_TEXT, libraryArchive } from "../lib/libraryFixtures.mjs";

let driver;
let exportsDir;
let dialogAnswer;

before(async () => {
  exportsDir = mkdtempSync(join(tmpdir(), "qm-window-library-"));
  // Under --automation the program's file dialog answers from this file, once.
  dialogAnswer = join(exportsDir, "dialog-answer.json");
  driver = await startDriver({ env: { QM_TEST_DIALOG_ANSWER: dialogAnswer } });
});

after(async () => {
  await driver?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

test("an imported archive shows its threads and a thread opens in the Library", async () => {
  const archive = join(exportsDir, "chatgpt-export.zip");
  writeFileSync(archive, libraryArchive());
  const session = await driver.open();
  try {
    await waitForPage(session);
    const invoke = (name, args) => pageCommand(session, name, args);
    await invoke("create_capsule", { path: "window-library.db", passphrase: "window pass" });
    await invoke("create_capsule_entry", { name: "Window library", path: "window-library.db" });

    await loadPage(session, "/library");
    await session.waitFor(`return document.querySelector('button[aria-label="Import AI export"]') !== null;`);
    writeFileSync(dialogAnswer, JSON.stringify({ path: archive }));
    await session.click(await session.find('button[aria-label="Import AI export"]'));
    await session.waitFor(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent === "Import Export");`);
    await session.click(await session.findByText('[role="dialog"] button', "Import Export"));
    // The dialog stays with the import's result until it is closed.
    await session.waitFor(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent === "Close");`);
    await session.click(await session.findByText('[role="dialog"] button', "Close"));
    await session.waitFor(`return document.querySelector('[role="dialog"]') === null;`);
    await session.waitFor(
      `return [...document.querySelectorAll('aside[aria-label="Threads"] li button')].some((b) => b.textContent.includes(${JSON.stringify(GARDEN_TITLE)}));`,
    );
    // A narrow window shows one panel at a time: go to the thread list first.
    const narrow = await session.execute(
      `return getComputedStyle(document.querySelector('[data-testid="thread-panel"]')).display === "none";`,
    );
    if (narrow) await session.click(await session.find('[role="tablist"][aria-label="Library panels"] [data-panel="threads"]'));
    const garden = await session.execute(
      `return [...document.querySelectorAll('aside[aria-label="Threads"] li button')].find((b) => b.textContent.includes(${JSON.stringify(GARDEN_TITLE)}));`,
    );
    await session.click(Object.values(garden)[0]);
    await session.waitFor(
      `return document.querySelector('[data-testid="thread-title"]')?.textContent === ${JSON.stringify(GARDEN_TITLE)}` +
        ` && document.querySelector('[data-testid="thread-messages"]')?.textContent.includes(${JSON.stringify(PREFERENCE_TEXT)});`,
    );
    assert.match(await session.currentUrl(), /^app:\/\/localhost\/library\/\d+\/\d+$/);
    const assets = await invoke("list_source_assets", {});
    assert.deepEqual(assets.map((a) => a.file_name).sort(), ["file-garden.png", "file-sketch.svg"]);
    await settle(session);
    const shots = join(buildDir(), "screenshots", "library");
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, "window-library-thread.png"), await session.screenshot());
  } finally {
    await session.quit();
  }
});
