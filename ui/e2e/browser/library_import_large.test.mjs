// A large export imported on the real page and the real backend: the counts shown while it runs, the index
// following on its own, and a rebuild's counts on Search over what it wrote.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { importSession, largeChatgptArchive } from "../lib/importSession.mjs";
import { until } from "../lib/wait.mjs";

const imports = importSession();
const dialog = () => imports.dialog();
const libraryRows = () => imports.libraryRows();
const openImport = (archive) => imports.openImport(archive);

test("a large import shows its counts while it runs, and its result when done", async () => {
  const archive = join(imports.exportsDir, "chatgpt-large.zip");
  writeFileSync(archive, largeChatgptArchive(3000, 12));
  await imports.page.goto(imports.session.harness.url + "/library");
  await imports.page.locator('aside[aria-label="Library"]').getByText("No imported projects").waitFor();
  await openImport(archive);
  await dialog().getByRole("button", { name: "Import Export" }).click();
  const bar = dialog().getByRole("progressbar", { name: "Import progress" });
  await bar.waitFor();
  // The backend's events fill the bar with counts while the command still runs. The bar and the text are read
  // in one go: the next stage may begin between two reads, with its counts not yet known.
  const shown = await (
    await imports.page.waitForFunction(() => {
      const filled = document.querySelector('[role="progressbar"][aria-label="Import progress"][aria-valuenow]');
      if (filled == null) return null;
      const text = document.querySelector('[data-testid="import-progress"]')?.textContent;
      return { text, max: Number(filled.getAttribute("aria-valuemax")) };
    })
  ).jsonValue();
  assert.match(shown.text, /^(Reading conversations|Writing messages|Copying media files): [\d,]+ of [\d,]+$/);
  assert.equal(shown.max > 0, true);

  await dialog().getByTestId("import-outcome").getByText("Imported 3000 ChatGPT conversations and 0 media assets.").waitFor({ timeout: 120000 });
  // The index follows the import on its own. The dialog may not have read the status yet when the result shows,
  // so wait on the backend's word that the index is level; whatever the dialog said of it, it then stops saying so.
  await until(
    async () => {
      const status = await imports.session.call("get_index_status");
      return status.indexed_docs === status.db_messages && status.catching_up === false;
    },
    "the index level with the imported messages",
    { timeout: 120000, interval: 250 },
  );
  await dialog().getByTestId("import-index-lag").waitFor({ state: "detached", timeout: 120000 });
  await dialog().getByRole("button", { name: "Close", exact: true }).click();
  await dialog().waitFor({ state: "detached" });
  await libraryRows().filter({ hasText: "ChatGPT import" }).waitFor();
});

test("a rebuild started on Search shows its counts, and the index reads healthy after it", async () => {
  await imports.page.goto(imports.session.harness.url + "/search");
  await imports.page.getByTestId("index-status").waitFor();
  await imports.page.getByRole("button", { name: "Rebuild index" }).click();
  await imports.page.getByRole("progressbar", { name: "Index rebuild progress" }).waitFor();
  // Read while the bar has counts: the rebuild may end between two reads.
  const shown = await (
    await imports.page.waitForFunction(() =>
      document.querySelector('[role="progressbar"][aria-label="Index rebuild progress"][aria-valuenow]') != null
        ? document.querySelector('[data-testid="rebuild-progress"]')?.textContent
        : null,
    )
  ).jsonValue();
  assert.match(shown, /^Rebuilding the index: [\d,]+ of [\d,]+ messages indexed\.$/);
  await imports.page.getByRole("button", { name: "Rebuild index" }).waitFor({ timeout: 120000 });
  const status = await imports.session.call("get_index_status");
  await imports.page.getByText(`Message index: ${status.db_messages}/${status.db_messages} documents (healthy)`, { exact: false }).waitFor();
  assert.equal(await imports.page.getByTestId("index-lag").count(), 0);
});
