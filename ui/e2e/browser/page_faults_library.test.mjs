// The Library and Projects pages against the real backend with commands held back or failed on their way to
// the harness: a running import cannot be dismissed, counts its time and then shows its result, lists say
// "loading" until they have answered, a failed message edit keeps what was typed, the copy dialog focuses its
// title, and an image that cannot be decoded gets a placeholder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { GARDEN_TITLE, TINY_PNG, conversation, zipOf } from "../lib/libraryFixtures.mjs";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let page;
let exportsDir;

before(async () => {
  session = await startPageSession();
  ({ harness, page } = session);
  exportsDir = mkdtempSync(join(tmpdir(), "qm-page-faults-library-"));
  page.setDefaultTimeout(10000);
  await page.goto(harness.url + "/");
  await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "page-faults-library.db", passphrase: "library pass" });
    await invoke("create_capsule_entry", { name: "Page faults", path: "page-faults-library.db" });
  });
});

after(async () => {
  await session?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

const sidebar = (title) => page.locator(`aside[aria-label="${title}"]`);
const row = (title, name) => sidebar(title).locator("li", { hasText: name });

/**
 * Holds every request for `command` until `release()`; the held ones then go on to the backend. Each held
 * request is counted in `held`, so a test can wait until the page has asked.
 */
async function holdCommand(command) {
  const waiting = [];
  const pattern = `**/__ipc/${command}`;
  let open = false;
  const handler = (route) => (open ? route.continue() : waiting.push(route));
  await page.route(pattern, handler);
  return {
    get held() {
      return waiting.length;
    },
    async release() {
      open = true;
      await Promise.all(waiting.splice(0).map((route) => route.continue()));
      await page.unroute(pattern, handler);
    },
  };
}

async function until(condition, what) {
  const deadline = Date.now() + 10000;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function answerFileDialog(path) {
  const response = await fetch(`${harness.url}/__test/dialog`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path }),
  });
  assert.equal(response.status, 200);
}

test("a running import cannot be dismissed, shows its time, and then shows its result until it is closed", async () => {
  const archive = join(exportsDir, "chatgpt-export.zip");
  writeFileSync(
    archive,
    zipOf([
      ["conversations.json", JSON.stringify([conversation(GARDEN_TITLE, 1700000000, ["Where do tomatoes go?", "In raised beds."])])],
      ["file-garden.png", TINY_PNG],
      ["file-broken.png", Buffer.from("these bytes are not an image")],
    ]),
  );
  await page.goto(harness.url + "/library");
  await sidebar("Library").getByText("No imported projects").waitFor();

  const importing = await holdCommand("import_ai_export");
  await answerFileDialog(archive);
  await page.getByRole("button", { name: "Import AI export" }).click();
  const dialog = page.getByRole("dialog", { name: "Import AI Export" });
  await dialog.getByRole("button", { name: "Import Export" }).click();
  await until(() => importing.held === 1, "the import to be asked for");

  await dialog.getByRole("button", { name: "Importing..." }).waitFor();
  await dialog.getByText("Large exports take a minute or more.").waitFor();
  assert.equal(await dialog.getAttribute("aria-busy"), "true");
  // Escape, the close button and the backdrop all leave it open.
  await page.keyboard.press("Escape");
  assert.equal(await dialog.getByLabel("Close modal").isDisabled(), true);
  await page.getByTestId("modal-backdrop").click({ position: { x: 5, y: 5 } });
  assert.equal(await dialog.isVisible(), true);
  // The clock moves while the import runs.
  const elapsed = dialog.getByTestId("import-elapsed");
  assert.match(await elapsed.textContent(), /^0:0\d$/);
  await until(async () => (await elapsed.textContent()) !== "0:00", "the clock to move");

  await importing.release();
  await dialog.getByRole("status").getByText("Imported 1 ChatGPT conversations and 2 media assets.").waitFor();
  await row("Library", "ChatGPT import").waitFor();
  await dialog.getByRole("button", { name: "Close", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
});

test("the thread list and the thread view say loading until the list has answered", async () => {
  const projects = await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("list_projects", {}));
  const imported = projects.find((project) => project.origin === "chatgpt");
  const threads = await holdCommand("list_threads");
  await page.goto(`${harness.url}/library/${imported.id}`);
  await until(() => threads.held >= 1, "the thread list to be asked for");
  await sidebar("Threads").getByText("Loading threads...").waitFor();
  assert.equal(await sidebar("Threads").getByText("No threads").count(), 0);
  const view = page.getByRole("region", { name: "Thread view" });
  assert.equal(await view.getByText("No Thread Selected").count(), 0);
  assert.equal(await view.getByText("No Messages").count(), 0);

  await threads.release();
  await row("Threads", GARDEN_TITLE).waitFor();
  await page.getByTestId("thread-messages").getByText("In raised beds.").waitFor();
});

test("an opened thread shows loading, never 'No Messages', before its messages arrive", async () => {
  const url = page.url();
  const threadId = await page.evaluate(async (projectId) => {
    const list = await window.__QUILLMARK_IPC__.invoke("list_threads", { projectId });
    return list[0].id;
  }, Number(url.split("/").pop()));
  const messages = await holdCommand("get_thread_messages");
  await page.goto(`${url}/${threadId}`);
  await until(() => messages.held >= 1, "the messages to be asked for");
  const view = page.getByRole("region", { name: "Thread view" });
  await view.getByText("Loading...").waitFor();
  assert.equal(await view.getByText("No Messages").count(), 0);
  await messages.release();
  await page.getByTestId("thread-messages").getByText("Where do tomatoes go?").waitFor();
});

test("Copy to Project focuses its title field", async () => {
  await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("create_project", { name: "Workbench" }));
  await page.reload();
  const item = row("Threads", GARDEN_TITLE);
  await item.hover();
  await item.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: "Copy to Project" }).click();
  const copy = page.getByRole("dialog", { name: "Copy Thread to Project" });
  const title = copy.getByLabel("Copy title");
  await until(() => title.evaluate((element) => element === document.activeElement), "the title to take focus");
  await page.keyboard.press("Escape");
  await copy.waitFor({ state: "detached" });
});

test("a failed message edit keeps the dialog, what was typed and the reason", async () => {
  const target = await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    const projects = await invoke("list_projects", {});
    const project = projects.find((entry) => entry.name === "Workbench");
    const thread = await invoke("create_manual_thread", { projectId: project.id, title: "Notes" });
    const message = await invoke("append_message_to_thread", { threadId: thread.id, role: "user", content: "Tomatoes want sun." });
    return { projectId: project.id, threadId: thread.id, messageId: message.id };
  });
  await page.goto(`${harness.url}/projects/${target.projectId}/${target.threadId}`);
  await page.getByTestId("thread-messages").getByText("Tomatoes want sun.").waitFor();

  const pattern = "**/__ipc/update_message_content";
  const refuse = (route) =>
    route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("database is locked") });
  await page.route(pattern, refuse);
  await page.getByRole("button", { name: `More options for message ${target.messageId}` }).click();
  await page.getByRole("menuitem", { name: "Edit", exact: true }).click();
  const edit = page.getByRole("dialog", { name: "Edit Message" });
  await edit.getByLabel("Message content").fill("Tomatoes want six hours of sun.");
  await edit.getByRole("button", { name: "Save Changes" }).click();
  await edit.getByText("Could not save the message edit. Please try again.").waitFor();
  assert.equal(await edit.getByLabel("Message content").inputValue(), "Tomatoes want six hours of sun.");

  // Once the backend answers again, the same dialog saves what was typed.
  await page.unroute(pattern, refuse);
  await edit.getByRole("button", { name: "Save Changes" }).click();
  await edit.waitFor({ state: "detached" });
  await page.getByTestId("thread-messages").getByText("Tomatoes want six hours of sun.").waitFor();
});

test("an image that cannot be decoded shows a placeholder beside the one that can", async () => {
  // The refused edit above logged its failure on purpose.
  page.problems.length = 0;
  await page.goto(harness.url + "/library");
  await page.getByRole("tab", { name: "Media" }).click();
  const tile = (name) => page.locator("button", { hasText: name });
  await tile("file-garden.png").locator("img").waitFor();
  await tile("file-broken.png").getByText("Preview unavailable").waitFor();
  assert.equal(await tile("file-broken.png").locator("img").count(), 0);
  assert.deepEqual(page.problems.filter((text) => !/Failed to load resource/.test(text)), []);
});

test("a source of 1,500 threads lists only the rows near the view, in order, with search and the arrow keys intact", async () => {
  const count = 1500;
  const title = (i) => `Bulk thread ${String(i).padStart(4, "0")}`;
  const archive = join(exportsDir, "chatgpt-bulk.zip");
  const conversations = Array.from({ length: count }, (_, i) => conversation(title(i), 1600000000 + i * 60, ["Question", "Answer"]));
  writeFileSync(archive, zipOf([["conversations.json", JSON.stringify(conversations)]]));
  await page.evaluate((path) => window.__QUILLMARK_IPC__.invoke("import_ai_export", { provider: "chatgpt", path }), archive);
  const projects = await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("list_projects", {}));
  // Each import makes a project of its own; this one is the newest.
  const bulk = projects.filter((project) => project.origin === "chatgpt").sort((a, b) => b.id - a.id)[0];

  await page.goto(`${harness.url}/library/${bulk.id}`);
  const threads = sidebar("Threads");
  await threads.getByText(`${count} items`).waitFor();
  // Newest first; only a window of rows is in the page.
  await row("Threads", title(count - 1)).waitFor();
  const mounted = await threads.locator("li").count();
  assert.ok(mounted > 10 && mounted < 200, `${mounted} rows in the page`);

  // The list is one tab stop; the down arrow walks the rows in list order, the window following the focus.
  await threads.getByRole("button", { name: title(count - 1), exact: true }).focus();
  for (let step = 0; step < 60; step += 1) await page.keyboard.press("ArrowDown");
  const focused = await page.evaluate(() => document.activeElement?.textContent);
  assert.equal(focused, title(count - 61));
  assert.equal(await threads.getByRole("button", { name: title(count - 61), exact: true }).isVisible(), true);

  // The oldest row is reached by scrolling, and found by the list's search.
  await threads.locator("ul").evaluate((list) => list.parentElement.scrollTo({ top: list.parentElement.scrollHeight }));
  await row("Threads", title(0)).waitFor();
  await threads.getByRole("searchbox").fill(title(3));
  await threads.getByText("1 item").waitFor();
  await row("Threads", title(3)).click();
  await page.getByTestId("thread-title").filter({ hasText: title(3) }).waitFor();
});

test("a media grid of 260 images keeps only the rows near the view in the page", async () => {
  const count = 260;
  const name = (i) => `file-tile-${String(i).padStart(3, "0")}.png`;
  const archive = join(exportsDir, "chatgpt-media.zip");
  const entries = [["conversations.json", JSON.stringify([conversation("Pictures", 1800000000, ["See these", "Nice"])])]];
  // Bytes after the image's end keep it decodable and make each file distinct (the import keeps one per content).
  for (let i = 0; i < count; i += 1) entries.push([name(i), Buffer.concat([TINY_PNG, Buffer.from(`#${i}`)])]);
  writeFileSync(archive, zipOf(entries));
  await page.evaluate((path) => window.__QUILLMARK_IPC__.invoke("import_ai_export", { provider: "chatgpt", path }), archive);

  await page.goto(harness.url + "/library");
  await page.getByRole("tab", { name: "Media" }).click();
  const grid = page.getByRole("list", { name: "Media assets" });
  await grid.getByRole("listitem").first().waitFor();
  const mounted = await grid.getByRole("listitem").count();
  assert.ok(mounted > 0 && mounted < count, `${mounted} tiles in the page`);
  const first = await grid.getByRole("listitem").first().textContent();

  // Scrolling to the end brings the last row in; the search still looks at every asset.
  await grid.evaluate((list) => list.parentElement.scrollTo({ top: list.parentElement.scrollHeight }));
  await until(async () => (await grid.getByRole("listitem").first().textContent()) !== first, "the window to move");
  await page.getByRole("searchbox", { name: "Search media" }).fill(name(7));
  await page.locator("button", { hasText: name(7) }).locator("img").waitFor();
  assert.equal(await grid.getByRole("listitem").count(), 1);
});
