// The import dialog on the real page and the real backend: an archive refused as the wrong provider and then
// imported as the right one, the result in the dialog's polite status line, the counts shown while a large
// export is imported, Cancel leaving the capsule as it was, and a rebuild's counts on Search.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { conversation, zipOf } from "../lib/libraryFixtures.mjs";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let page;
let exportsDir;

before(async () => {
  session = await startPageSession();
  page = session.page;
  page.setDefaultTimeout(30000);
  exportsDir = mkdtempSync(join(tmpdir(), "qm-import-long-"));
  await page.goto(session.harness.url + "/");
  await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "import-long.db", passphrase: "import pass" });
    await invoke("create_capsule_entry", { name: "Import long", path: "import-long.db" });
  });
});

after(async () => {
  await session?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

const dialog = () => page.getByRole("dialog", { name: "Import AI Export" });
const libraryRows = () => page.locator('aside[aria-label="Library"] li');

async function answerFileDialog(path) {
  const response = await fetch(`${session.harness.url}/__test/dialog`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path }),
  });
  assert.equal(response.status, 200);
}

/** Opens the import dialog on `archive` from the Library's import button. */
async function openImport(archive) {
  await answerFileDialog(archive);
  await page.getByRole("button", { name: "Import AI export" }).click();
  await dialog().getByText(archive).waitFor();
}

/** A ChatGPT export large enough that its import takes seconds: `count` conversations of `turns` messages. */
function largeChatgptArchive(count, turns) {
  const sentence = "The greenhouse needs another shelf for seedlings before the spring planting begins in earnest. ";
  const conversations = [];
  for (let i = 0; i < count; i += 1) {
    const texts = Array.from({ length: turns }, (_, turn) => `${i}-${turn} ${sentence.repeat(3)}`);
    conversations.push(conversation(`Generated conversation ${i}`, 1700000000 + i * 60, texts));
  }
  return zipOf([["conversations.json", JSON.stringify(conversations)]]);
}

test("a Claude export with a neutral name is refused as ChatGPT, then imported as Claude, with the result announced", async () => {
  const archive = join(exportsDir, "data-2025-12-01-batch-0000.zip");
  const claude = [
    {
      uuid: "c1",
      name: "Compost questions",
      created_at: "2025-11-30T10:00:00Z",
      chat_messages: [
        { sender: "human", text: "How hot should compost get?", created_at: "2025-11-30T10:00:00Z" },
        { sender: "assistant", text: "Around 55 to 65 degrees Celsius.", created_at: "2025-11-30T10:00:05Z" },
      ],
    },
  ];
  writeFileSync(archive, zipOf([["conversations.json", JSON.stringify(claude)]]));
  await page.goto(session.harness.url + "/library");
  await page.locator('aside[aria-label="Library"]').getByText("No imported projects").waitFor();

  await openImport(archive);
  await dialog().getByText("Detected provider: unknown").waitFor();
  assert.equal(await dialog().getByLabel("Import as").inputValue(), "chatgpt");
  await dialog().getByRole("button", { name: "Import Export" }).click();
  await dialog().getByRole("alert").getByText("This archive holds no ChatGPT conversations; it looks like a Claude export.").waitFor();
  // Nothing was written, and the chosen file stays for another try.
  assert.deepEqual(await session.call("list_projects"), []);
  await dialog().getByText(archive).waitFor();

  await dialog().getByLabel("Import as").selectOption("claude");
  await dialog().getByRole("button", { name: "Import Export" }).click();
  const outcome = dialog().getByTestId("import-outcome");
  await outcome.getByText("Imported 1 Claude conversations, 0 memory records, and 0 media assets.").waitFor();
  assert.equal(await outcome.getAttribute("role"), "status");
  assert.equal(await outcome.getAttribute("aria-live"), "polite");
  assert.equal(await dialog().getByRole("alert").count(), 0);
  // The result is on the console too, and the failure before it was logged as one.
  assert.deepEqual(
    page.problems.filter((text) => !text.startsWith("Import error:")),
    [],
  );
  await dialog().getByRole("button", { name: "Close", exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await libraryRows().filter({ hasText: "Claude import" }).waitFor();
});

test("a large import shows its counts while it runs, and its result when done", async () => {
  const archive = join(exportsDir, "chatgpt-large.zip");
  writeFileSync(archive, largeChatgptArchive(3000, 12));
  await openImport(archive);
  await dialog().getByRole("button", { name: "Import Export" }).click();
  const bar = dialog().getByRole("progressbar", { name: "Import progress" });
  await bar.waitFor();
  // The backend's events fill the bar with counts while the command still runs. The bar and the text are read
  // in one go: the next stage may begin between two reads, with its counts not yet known.
  const shown = await (
    await page.waitForFunction(() => {
      const filled = document.querySelector('[role="progressbar"][aria-label="Import progress"][aria-valuenow]');
      if (filled == null) return null;
      const text = document.querySelector('[data-testid="import-progress"]')?.textContent;
      return { text, max: Number(filled.getAttribute("aria-valuemax")) };
    })
  ).jsonValue();
  assert.match(shown.text, /^(Reading conversations|Writing messages|Copying media files): [\d,]+ of [\d,]+$/);
  assert.equal(shown.max > 0, true);

  await dialog().getByTestId("import-outcome").getByText("Imported 3000 ChatGPT conversations and 0 media assets.").waitFor({ timeout: 120000 });
  // The index follows the import on its own; whatever the dialog said of it, it stops saying so once level.
  await dialog().getByTestId("import-index-lag").waitFor({ state: "detached", timeout: 120000 });
  const status = await session.call("get_index_status");
  assert.equal(status.indexed_docs, status.db_messages);
  assert.equal(status.catching_up, false);
  await dialog().getByRole("button", { name: "Close", exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await libraryRows().filter({ hasText: "ChatGPT import" }).waitFor();
});

test("Cancel stops a running import and leaves nothing written", async () => {
  const before = await session.call("list_projects");
  const rowsBefore = await libraryRows().count();
  const archive = join(exportsDir, "chatgpt-to-cancel.zip");
  writeFileSync(archive, largeChatgptArchive(6000, 12));
  await openImport(archive);
  await dialog().getByRole("button", { name: "Import Export" }).click();
  // Cancel once the backend has said it is at work, so the stop reaches a running import.
  await page.waitForFunction(() => document.querySelector('[role="progressbar"][aria-label="Import progress"][aria-valuenow]') != null);
  await dialog().getByRole("button", { name: "Cancel" }).click();

  const outcome = dialog().getByTestId("import-outcome");
  await outcome.getByText("Import cancelled. Nothing was imported.").waitFor({ timeout: 60000 });
  assert.equal(await dialog().getByRole("alert").count(), 0);
  assert.deepEqual(await session.call("list_projects"), before);
  await dialog().getByRole("button", { name: "Cancel" }).click();
  await dialog().waitFor({ state: "detached" });
  await page.reload();
  await libraryRows().first().waitFor();
  assert.equal(await libraryRows().count(), rowsBefore);
});

test("a rebuild started on Search shows its counts, and the index reads healthy after it", async () => {
  await page.goto(session.harness.url + "/search");
  await page.getByTestId("index-status").waitFor();
  await page.getByRole("button", { name: "Rebuild index" }).click();
  await page.getByRole("progressbar", { name: "Index rebuild progress" }).waitFor();
  await page.waitForFunction(() => document.querySelector('[role="progressbar"][aria-label="Index rebuild progress"][aria-valuenow]') != null);
  assert.match(await page.getByTestId("rebuild-progress").textContent(), /^Rebuilding the index: [\d,]+ of [\d,]+ messages indexed\.$/);
  await page.getByRole("button", { name: "Rebuild index" }).waitFor({ timeout: 120000 });
  const status = await session.call("get_index_status");
  await page.getByText(`Message index: ${status.db_messages}/${status.db_messages} documents (healthy)`, { exact: false }).waitFor();
  assert.equal(await page.getByTestId("index-lag").count(), 0);
});
