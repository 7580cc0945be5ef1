// The real page imports a small ChatGPT export archive (written here, no real data) through the
// harness and lists the new library source's threads.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHarness } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/browser.mjs";
import { conversation, zipOf } from "../lib/libraryFixtures.mjs";

let harness;
let browser;
let exportsDir;

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
  exportsDir = mkdtempSync(join(tmpdir(), "qm-export-"));
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

test("the page imports a ChatGPT archive and lists its threads", async () => {
  const archive = join(exportsDir, "chatgpt-export.zip");
  const conversations = [
    conversation("Older trip plans", 1700000000, ["Where to go?", "Lisbon in May."]),
    conversation("Newer garden notes", 1710000000, ["Tomatoes when?", "After the frost.", "Thanks"]),
  ];
  writeFileSync(archive, zipOf([["conversations.json", JSON.stringify(conversations)]]));

  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const result = await page.evaluate(async (path) => {
    const invoke = window.__QUILLMARK_IPC__.invoke;
    await invoke("create_capsule", { path: "library.db", passphrase: "pw" });
    const summary = await invoke("import_ai_export", { provider: "chatgpt", path });
    const projects = await invoke("list_projects", {});
    const threads = await invoke("list_threads", { projectId: projects[0].id });
    const messages = await invoke("get_thread_messages", { threadId: threads[1].id });
    return { summary, projects, threads, messages };
  }, archive);

  assert.equal(result.summary, "Imported 2 ChatGPT conversations and 0 media assets.");
  assert.equal(result.projects.length, 1);
  assert.equal(result.projects[0].origin, "chatgpt");
  assert.equal(result.projects[0].description, "Imported from ChatGPT account export");
  assert.deepEqual(
    result.threads.map((t) => [t.title, t.origin, t.message_count]),
    [
      ["Newer garden notes", "import", 3],
      ["Older trip plans", "import", 2],
    ],
  );
  assert.deepEqual(
    result.messages.map((m) => [m.role, m.content, m.created_at]),
    [
      ["user", "Where to go?", "2023-11-14T22:13:20+00:00"],
      ["assistant", "Lisbon in May.", "2023-11-14T22:13:21+00:00"],
    ],
  );
  assert.deepEqual(page.problems, []);
  await page.close();
});
