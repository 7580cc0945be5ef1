// What the import dialog tests share: the harness and page over a fresh capsule, a folder for the archives they
// write, the Library's import dialog opened on an archive, and a ChatGPT export large enough to take seconds.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { conversation, zipOf } from "./libraryFixtures.mjs";
import { startPageSession } from "./pageSession.mjs";

/**
 * Registers, in the calling test file, the setup and teardown; answers an object whose `session`, `page` and
 * `exportsDir` are set once the setup ran, with `dialog()`, `libraryRows()` and `openImport(archive)`.
 */
export function importSession() {
  const s = { session: null, page: null, exportsDir: null };
  before(async () => {
    s.session = await startPageSession();
    s.page = s.session.page;
    s.page.setDefaultTimeout(30000);
    s.exportsDir = mkdtempSync(join(tmpdir(), "qm-import-long-"));
    await s.page.goto(s.session.harness.url + "/");
    await s.page.evaluate(async () => {
      const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
      await invoke("create_capsule", { path: "import-long.db", passphrase: "import pass" });
      await invoke("create_capsule_entry", { name: "Import long", path: "import-long.db" });
    });
  });
  after(async () => {
    await s.session?.stop();
    if (s.exportsDir) rmSync(s.exportsDir, { recursive: true, force: true });
  });
  s.dialog = () => s.page.getByRole("dialog", { name: "Import AI Export" });
  s.libraryRows = () => s.page.locator('aside[aria-label="Library"] li');
  /** Opens the import dialog on `archive` from the Library's import button. */
  s.openImport = async (archive) => {
    const response = await fetch(`${s.session.harness.url}/__test/dialog`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path: archive }),
    });
    assert.equal(response.status, 200);
    await s.page.getByRole("button", { name: "Import AI export" }).click();
    await s.dialog().getByText(archive).waitFor();
  };
  return s;
}

export /** A ChatGPT export large enough that its import takes seconds: `count` conversations of `turns` messages. */
function largeChatgptArchive(count, turns) {
  const sentence = "The greenhouse needs another shelf for seedlings before the spring planting begins in earnest. ";
  const conversations = [];
  for (let i = 0; i < count; i += 1) {
    const texts = Array.from({ length: turns }, (_, turn) => `${i}-${turn} ${sentence.repeat(3)}`);
    conversations.push(conversation(`Generated conversation ${i}`, 1700000000 + i * 60, texts));
  }
  return zipOf([["conversations.json", JSON.stringify(conversations)]]);
}
