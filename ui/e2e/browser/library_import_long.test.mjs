// The import dialog on the real page and the real backend: an archive refused as the wrong provider and then
// imported as the right one, the result in the dialog's polite status line, and Cancel leaving the capsule as it
// was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { zipOf } from "../lib/libraryFixtures.mjs";
import { importSession, largeChatgptArchive } from "../lib/importSession.mjs";

const imports = importSession();
const dialog = () => imports.dialog();
const libraryRows = () => imports.libraryRows();
const openImport = (archive) => imports.openImport(archive);

test("a Claude export with a neutral name is refused as ChatGPT, then imported as Claude, with the result announced", async () => {
  const archive = join(imports.exportsDir, "data-2025-12-01-batch-0000.zip");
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
  await imports.page.goto(imports.session.harness.url + "/library");
  await imports.page.locator('aside[aria-label="Library"]').getByText("No imported projects").waitFor();

  await openImport(archive);
  await dialog().getByText("Detected provider: unknown").waitFor();
  assert.equal(await dialog().getByLabel("Import as").inputValue(), "chatgpt");
  await dialog().getByRole("button", { name: "Import Export" }).click();
  await dialog().getByRole("alert").getByText("This archive holds no ChatGPT conversations; it looks like a Claude export.").waitFor();
  // Nothing was written, and the chosen file stays for another try.
  assert.deepEqual(await imports.session.call("list_projects"), []);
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
    imports.page.problems.filter((text) => !text.startsWith("Import error:")),
    [],
  );
  await dialog().getByRole("button", { name: "Close", exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await libraryRows().filter({ hasText: "Claude import" }).waitFor();
});

test("Cancel stops a running import and leaves nothing written", async () => {
  const before = await imports.session.call("list_projects");
  const rowsBefore = await libraryRows().count();
  const archive = join(imports.exportsDir, "chatgpt-to-cancel.zip");
  writeFileSync(archive, largeChatgptArchive(6000, 12));
  await openImport(archive);
  await dialog().getByRole("button", { name: "Import Export" }).click();
  // Cancel once the backend has said it is at work, so the stop reaches a running import.
  await imports.page.waitForFunction(() => document.querySelector('[role="progressbar"][aria-label="Import progress"][aria-valuenow]') != null);
  await dialog().getByRole("button", { name: "Cancel" }).click();

  const outcome = dialog().getByTestId("import-outcome");
  await outcome.getByText("Import cancelled. Nothing was imported.").waitFor({ timeout: 60000 });
  assert.equal(await dialog().getByRole("alert").count(), 0);
  assert.deepEqual(await imports.session.call("list_projects"), before);
  await dialog().getByRole("button", { name: "Cancel" }).click();
  await dialog().waitFor({ state: "detached" });
  await imports.page.reload();
  await libraryRows().first().waitFor();
  assert.equal(await libraryRows().count(), rowsBefore);
});
