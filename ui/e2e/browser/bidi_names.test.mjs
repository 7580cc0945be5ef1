// Imported names that carry bidirectional controls: a right-to-left override in a thread title
// or a file name must not reorder what is drawn around it, and in a file name it is shown for
// what it is, so "report\u202Egnp.png" cannot pass for another file's name.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TINY_PNG, conversation, zipOf } from "../lib/libraryFixtures.mjs";
import { startPageSession } from "../lib/pageSession.mjs";

const OVERRIDDEN_TITLE = "Invoice \u202Efdp.exe";
const OVERRIDDEN_FILE = "report\u202Egnp.png";

let session;
let page;
let exportsDir;

before(async () => {
  session = await startPageSession();
  page = session.page;
  page.setDefaultTimeout(10000);
  exportsDir = mkdtempSync(join(tmpdir(), "qm-bidi-names-"));
  const archive = join(exportsDir, "chatgpt-export.zip");
  writeFileSync(
    archive,
    zipOf([
      ["conversations.json", JSON.stringify([conversation(OVERRIDDEN_TITLE, 1700000000, ["Which file?", "That one."])])],
      [OVERRIDDEN_FILE, TINY_PNG],
    ]),
  );
  await page.goto(session.harness.url + "/");
  await page.evaluate(async (path) => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "bidi.db", passphrase: "pw" });
    await invoke("create_capsule_entry", { name: "Bidi names", path: "bidi.db" });
    await invoke("import_ai_export", { provider: "chatgpt", path });
  }, archive);
});

after(async () => {
  await session?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

// The tag and the bidi isolation of each element the locator finds.
function isolationOf(locator) {
  return locator.evaluateAll((elements) => elements.map((e) => [e.localName, getComputedStyle(e).unicodeBidi]));
}

test("a title holding an override is drawn isolated, in the list and the thread's header", async () => {
  await page.goto(session.harness.url + "/library");
  const inList = page.locator('aside[aria-label="Threads"] bdi', { hasText: OVERRIDDEN_TITLE });
  await inList.waitFor();
  assert.deepEqual(await isolationOf(inList), [["bdi", "isolate"]]);
  const header = page.getByTestId("thread-title").locator("bdi");
  await header.filter({ hasText: OVERRIDDEN_TITLE }).waitFor();
  assert.equal(await header.textContent(), OVERRIDDEN_TITLE);
  assert.deepEqual(await isolationOf(header), [["bdi", "isolate"]]);
});

test("a file name shows its override as a visible mark instead of obeying it", async () => {
  await page.goto(session.harness.url + "/library");
  await page.getByRole("tab", { name: "Media" }).click();
  const panel = page.getByTestId("media-assets-panel");
  const name = panel.locator("bdi", { hasText: "report⟨U+202E⟩gnp.png" });
  await name.waitFor();
  assert.equal(await name.textContent(), "report⟨U+202E⟩gnp.png");
  assert.equal(await panel.getByText(OVERRIDDEN_FILE, { exact: true }).count(), 0);
  await name.click();
  const preview = page.getByRole("dialog", { name: `Preview ${OVERRIDDEN_FILE}` });
  await preview.locator("bdi", { hasText: "report⟨U+202E⟩gnp.png" }).waitFor();
});
