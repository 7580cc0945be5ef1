// The real program imports a large made-up ChatGPT export through its dialog: the shell's progress events
// fill the dialog's bar with counts while the import runs, and the dialog then shows the result until closed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageCommand, startDriver, loadPage, waitForPage } from "../lib/window.mjs";
import { buildDir } from "../lib/harness.mjs";
import { conversation, zipOf } from "../lib/libraryFixtures.mjs";

let driver;
let exportsDir;
let dialogAnswer;

before(async () => {
  exportsDir = mkdtempSync(join(tmpdir(), "qm-window-import-progress-"));
  dialogAnswer = join(exportsDir, "dialog-answer.json");
  driver = await startDriver({ env: { QM_TEST_DIALOG_ANSWER: dialogAnswer } });
});

after(async () => {
  await driver?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

const COUNT = 5000;

function largeArchive() {
  const sentence = "The greenhouse needs another shelf for seedlings before the spring planting begins. ";
  const conversations = [];
  for (let i = 0; i < COUNT; i += 1) {
    const texts = Array.from({ length: 12 }, (_, turn) => `${i}-${turn} ${sentence.repeat(3)}`);
    conversations.push(conversation(`Window conversation ${i}`, 1700000000 + i * 60, texts));
  }
  return zipOf([["conversations.json", JSON.stringify(conversations)]]);
}

test("the import dialog shows the window's progress counts, then the result", async () => {
  const archive = join(exportsDir, "chatgpt-large.zip");
  writeFileSync(archive, largeArchive());
  const session = await driver.open();
  try {
    await waitForPage(session);
    const invoke = (name, args) => pageCommand(session, name, args);
    await invoke("create_capsule", { path: "window-progress.db", passphrase: "window pass" });
    await invoke("create_capsule_entry", { name: "Window progress", path: "window-progress.db" });
    await loadPage(session, "/library");
    await session.waitFor(`return document.querySelector('button[aria-label="Import AI export"]') !== null;`);
    writeFileSync(dialogAnswer, JSON.stringify({ path: archive }));
    await session.click(await session.find('button[aria-label="Import AI export"]'));
    await session.waitFor(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent === "Import Export");`);
    await session.click(await session.findByText('[role="dialog"] button', "Import Export"));

    const shown = await session.waitFor(
      `const bar = document.querySelector('[role="progressbar"][aria-label="Import progress"][aria-valuenow]');
       return bar ? document.querySelector('[data-testid="import-progress"]').textContent : null;`,
      { message: "the import's counts in the dialog" },
    );
    assert.match(shown, /^(Reading conversations|Writing messages|Copying media files): [\d,]+ of [\d,]+$/);
    const shots = join(buildDir(), "screenshots", "library");
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, "window-import-progress.png"), await session.screenshot());

    const result = `Imported ${COUNT} ChatGPT conversations and 0 media assets.`;
    await session.waitFor(`return document.querySelector('[data-testid="import-outcome"]')?.textContent === ${JSON.stringify(result)};`, {
      timeout: 120000,
      message: "the import's result in the dialog",
    });
    await session.click(await session.findByText('[role="dialog"] button', "Close"));
    await session.waitFor(`return document.querySelector('[role="dialog"]') === null;`);
  } finally {
    await session.quit();
  }
});
