// Closing the window while a large import runs. The program ends its background work in order
// (the import cancelled and rolled back, or finished; the index left as committed; the log
// copied back), and after a restart the capsule is whole: the import is there entirely or not at
// all, and the index is full or says it is catching up, never empty.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageCommand, startDriver, waitForPage } from "../lib/window.mjs";
import { conversation, libraryArchive, zipOf } from "../lib/libraryFixtures.mjs";

const CONVERSATIONS = 4000;
const TURNS = 12;
const CAPSULE = { path: "closing.db", passphrase: "closing pass" };

// A ChatGPT export large enough that its import is still running when the window closes.
function largeArchive() {
  const conversations = [];
  for (let i = 0; i < CONVERSATIONS; i++) {
    const texts = [];
    for (let t = 0; t < TURNS; t++) texts.push(`Conversation ${i} turn ${t}: notes on soil, seeds and the weather in week ${t}.`);
    conversations.push(conversation(`Large ${i}`, 1600000000 + i * 100, texts));
  }
  return zipOf([["conversations.json", JSON.stringify(conversations)]]);
}

let driver;
let exportsDir;
before(async () => {
  exportsDir = mkdtempSync(join(tmpdir(), "qm-window-closing-"));
  driver = await startDriver();
});
after(async () => {
  await driver?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

test("closing the window during an import leaves a whole capsule and an index that is not empty", async () => {
  const small = join(exportsDir, "small.zip");
  const large = join(exportsDir, "large.zip");
  writeFileSync(small, libraryArchive());
  writeFileSync(large, largeArchive());

  const first = await driver.open();
  let smallMessages;
  try {
    await waitForPage(first);
    const invoke = (name, args) => pageCommand(first, name, args);
    await invoke("create_capsule", CAPSULE);
    await invoke("import_ai_export", { provider: "chatgpt", path: small });
    smallMessages = (await invoke("get_index_status", {})).db_messages;
    assert.ok(smallMessages > 0);
    // Started, not awaited: the window closes while it runs.
    await first.execute(
      "window.__QUILLMARK_IPC__.invoke('import_ai_export', arguments[0]).catch(() => {});",
      { provider: "chatgpt", path: large },
    );
    // While it runs, opening a capsule is refused with a text naming the import: proof it has begun
    // and is still running when the window closes.
    const refusal = await first.executeAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__QUILLMARK_IPC__.invoke('open_capsule', arguments[0]).then(() => done('opened'), (e) => done(String(e)));",
      CAPSULE,
    );
    assert.equal(refusal, "An import is running; wait for it to finish or cancel it");
  } finally {
    await first.quit();
  }

  // The next program waits for the first to let go of the data directory, then opens the capsule.
  const second = await driver.open();
  try {
    await waitForPage(second);
    const invoke = (name, args) => pageCommand(second, name, args);
    await invoke("open_capsule", CAPSULE);
    const projects = await invoke("list_projects", {});
    const imported = projects.filter((p) => p.origin === "chatgpt");
    // The small import, and the large one whole or not at all.
    assert.ok(imported.length === 1 || imported.length === 2, `projects: ${imported.length}`);
    const threads = [];
    for (const project of imported) threads.push((await invoke("list_threads", { projectId: project.id })).length);
    assert.ok(threads.includes(2), `the small import's threads: ${threads}`);
    if (imported.length === 2) assert.ok(threads.includes(CONVERSATIONS), `the large import's threads: ${threads}`);
    const expected = smallMessages + (imported.length === 2 ? CONVERSATIONS * TURNS : 0);
    const status = await invoke("get_index_status", {});
    assert.equal(status.db_messages, expected);
    assert.ok(status.exists && status.indexed_docs > 0, `an index that is not empty: ${JSON.stringify(status)}`);
    // Full, or saying that it is not.
    if (status.indexed_docs !== status.db_messages) {
      assert.ok(status.needs_rebuild || status.catching_up, `a short index says so: ${JSON.stringify(status)}`);
    }
  } finally {
    await second.quit();
  }
});
