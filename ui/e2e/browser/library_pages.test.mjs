// The Library and Projects pages against the real backend: an archive imported through the file
// dialog hook, a thread copied into a project and edited there, Ask AI answered by the fake Ollama,
// a memory review, the media panel, and imported Markdown that must stay inert.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { OK_PREFIX } from "../lib/fakeModels.mjs";
import { GARDEN_TITLE, HOSTILE_TITLE, PREFERENCE_TEXT, libraryArchive } from "../lib/libraryFixtures.mjs";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let models;
let page;
let exportsDir;
let shots;

before(async () => {
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
  exportsDir = mkdtempSync(join(tmpdir(), "qm-library-pages-"));
  shots = screenshotDir("library");

  page.setDefaultTimeout(10000);
  await page.goto(harness.url + "/");
  await page.evaluate(async (ollamaUrl) => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "library-pages.db", passphrase: "library pass" });
    await invoke("create_capsule_entry", { name: "Library pages", path: "library-pages.db" });
    localStorage.setItem(
      "quillmark:model-providers:v1",
      JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: "fake-ok", enabled: true }]),
    );
    localStorage.setItem("quillnote-theme", "light");
  }, models.ollamaUrl);
});

after(async () => {
  await session?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

const sidebar = (title) => page.locator(`aside[aria-label="${title}"]`);
const row = (title, name) => sidebar(title).locator("li", { hasText: name });

async function rowAction(title, name, action) {
  const item = row(title, name);
  await item.hover();
  await item.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: action }).click();
}

async function messageAction(id, action) {
  await page.getByRole("button", { name: `More options for message ${id}` }).click();
  await page.getByRole("menuitem", { name: action, exact: true }).click();
}

// The next file dialog of the page answers `path`.
async function answerFileDialog(path) {
  const response = await fetch(`${harness.url}/__test/dialog`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path }),
  });
  assert.equal(response.status, 200);
}

// Screenshots of the page as it stands, in both themes: the stored theme is switched and the page reloaded.
async function shoot(name, ready) {
  for (const theme of ["light", "dark"]) {
    await page.evaluate((t) => localStorage.setItem("quillnote-theme", t), theme);
    await page.reload();
    await ready();
    await page.screenshot({ path: join(shots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => localStorage.setItem("quillnote-theme", "light"));
}

test("an archive chosen in the file dialog lands in the Library with its threads", async () => {
  const archive = join(exportsDir, "chatgpt-export.zip");
  writeFileSync(archive, libraryArchive());
  await page.goto(harness.url + "/library");
  await sidebar("Library").getByText("No imported projects").waitFor();

  // An unreadable file first: the dialog stays and says why, in the backend's words.
  const broken = join(exportsDir, "chatgpt-broken.zip");
  writeFileSync(broken, "not a zip archive at all");
  await answerFileDialog(broken);
  await page.getByRole("button", { name: "Import AI export" }).click();
  const dialog = page.getByRole("dialog", { name: "Import AI Export" });
  await dialog.getByText(broken).waitFor();
  await dialog.getByText("Detected provider: chatgpt").waitFor();
  await dialog.getByRole("button", { name: "Import Export" }).click();
  const failure = dialog.getByRole("alert");
  await failure.waitFor();
  assert.notEqual((await failure.textContent()).trim(), "");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await answerFileDialog(archive);
  await page.getByRole("button", { name: "Import AI export" }).click();
  await dialog.getByRole("button", { name: "Import Export" }).click();
  await dialog.getByRole("button", { name: "Close", exact: true }).click();
  await row("Library", "ChatGPT import").waitFor();
  // The first project and its newest thread are chosen by themselves.
  await row("Threads", HOSTILE_TITLE).waitFor();
  await row("Threads", GARDEN_TITLE).waitFor();
  await page.getByTestId("thread-title").filter({ hasText: HOSTILE_TITLE }).waitFor();
});

test("imported Markdown renders its tables and lists but no script, handler or script link", async () => {
  const messages = page.getByTestId("thread-messages");
  await messages.locator("table").waitFor();
  assert.equal(await messages.locator('input[type="checkbox"]').count(), 2);
  assert.equal(await messages.locator("script").count(), 0);
  assert.equal(await messages.locator("[onerror], [onload]").count(), 0);
  assert.equal(await messages.locator('img[src="x"]').count(), 0);
  // The script and data links keep their text but lose their target.
  for (const text of ["run me", "data"]) {
    const link = messages.getByText(text, { exact: true });
    assert.equal(await link.getAttribute("href"), null);
  }
  const safe = messages.getByRole("link", { name: "safe" });
  assert.equal(await safe.getAttribute("href"), "https://example.org/page");
  assert.equal(await safe.getAttribute("target"), "_blank");
  assert.match(await safe.getAttribute("rel"), /noopener/);
  // The raw HTML shows as text.
  await messages.getByText("<script>window.__pwned = 1</script>", { exact: false }).waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Library threads are read-only: no mode tabs, no data entry, no Edit or Delete, but a menu.
  assert.equal(await page.getByRole("tablist", { name: "Project thread workspace mode" }).count(), 0);
  assert.equal(await page.getByLabel("Add data to thread").count(), 0);
  const menuButton = page.getByRole("button", { name: /^More options for message / }).first();
  await menuButton.click();
  const entries = await page.getByRole("menuitem").allTextContents();
  assert.deepEqual(entries, ["Add Evidence", "Save Fragment", "Add Note", "Copy Content"]);
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  await shoot("library-page", () => page.getByTestId("thread-messages").locator("table").waitFor());
});

test("review for memory files proposals and leads to them", async () => {
  await rowAction("Threads", GARDEN_TITLE, "Review for Memory");
  const notice = page.getByRole("status").filter({ hasText: `memory proposal(s) from "${GARDEN_TITLE}".` });
  await notice.waitFor();
  assert.match(await notice.textContent(), /Created \d+ memory proposal\(s\)/);
  await notice.getByRole("link", { name: "Go to Proposals" }).click();
  await page.waitForURL(/\/proposals$/);
  const proposals = await page.evaluate(() => window.__QUILLMARK_IPC__.invoke("list_memory_proposals", { req: {} }));
  const payloads = proposals.map((p) => JSON.parse(p.payload_json));
  assert.ok(proposals.every((p) => p.proposal_type === "saved_memory" && p.target_scope === "thread"));
  assert.ok(payloads.some((p) => p.kind === "thread_memory_candidate" && JSON.stringify(p).includes(PREFERENCE_TEXT.slice(0, 20))));
});

test("a Library thread copied into a new project can be edited there and answered by Ask AI", async () => {
  // The destination is made on the Projects page; Library projects are never listed there.
  await page.goto(harness.url + "/projects");
  await sidebar("Projects").getByText("No projects yet").waitFor();
  await sidebar("Projects").getByRole("button", { name: "New Project" }).click();
  const create = page.getByRole("dialog", { name: "Create Project" });
  const name = create.getByLabel("Project name");
  assert.equal(await name.inputValue(), "New Project");
  await name.fill("Workbench");
  await create.getByRole("button", { name: "Create" }).click();
  await row("Projects", "Workbench").waitFor();
  assert.equal(await row("Projects", "ChatGPT import").count(), 0);

  await page.goto(harness.url + "/library");
  await row("Library", "ChatGPT import").waitFor();
  assert.equal(await row("Library", "Workbench").count(), 0);
  await row("Threads", GARDEN_TITLE).click();
  await rowAction("Threads", GARDEN_TITLE, "Copy to Project");
  const copy = page.getByRole("dialog", { name: "Copy Thread to Project" });
  const title = copy.getByLabel("Copy title");
  assert.equal(await title.inputValue(), `Copy of ${GARDEN_TITLE}`);
  await title.fill("  ");
  assert.equal(await copy.getByRole("button", { name: "Copy Thread" }).isDisabled(), true);
  await title.fill("Garden copy");
  await copy.getByRole("button", { name: "Copy Thread" }).click();
  await page.waitForURL(/\/projects\/\d+\/\d+$/);
  await page.getByTestId("copied-from").filter({ hasText: `/ ${GARDEN_TITLE}` }).waitFor();
  await page.getByTestId("thread-title").filter({ hasText: "Garden copy" }).waitFor();
  await page.getByTestId("overview-tiles").getByText("Copied").waitFor();

  const ids = await page.$$eval('[id^="message-"]', (nodes) => nodes.map((n) => Number(n.id.slice(8))));
  assert.equal(ids.length, 4);

  await messageAction(ids[1], "Edit");
  const edit = page.getByRole("dialog", { name: "Edit Message" });
  await edit.getByPlaceholder("Enter message content...").fill("Raised beds drain **very** well.");
  await edit.getByRole("button", { name: "Save Changes" }).click();
  await page.locator(`#message-${ids[1]}`).locator("strong", { hasText: "very" }).waitFor();

  await messageAction(ids[3], "Delete");
  const remove = page.getByRole("dialog", { name: "Delete Message" });
  await remove.getByRole("button", { name: "Delete" }).click();
  await page.locator(`#message-${ids[3]}`).waitFor({ state: "detached" });

  await page.getByRole("tab", { name: "Ask AI" }).click();
  await page.getByRole("button", { name: "Context options" }).click();
  await page.getByLabel("Thread", { exact: true }).check();
  await page.getByLabel("Ask AI prompt").fill("How deep should the beds be?");
  await page.getByRole("button", { name: "Preview" }).click();
  await page.getByText("Context preview").waitFor();
  await page.getByTestId("ask-ai-badge").filter({ hasText: /chars \/ 0 memories \/ 0 sources/ }).waitFor();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByText(`${OK_PREFIX}How deep should the beds be?`).waitFor();
  const request = await models.waitForRequest((r) => r.path === "/api/chat" && r.method === "POST");
  const sent = JSON.parse(request.bodyText);
  assert.equal(sent.stream, false);
  assert.equal(sent.model, "fake-ok");
  assert.equal(sent.messages[0].role, "system");
  assert.match(sent.messages[0].content, /\[THREAD_CONTEXT\]\nUSER: I prefer raised beds/);
  assert.deepEqual(sent.messages[1], { role: "user", content: "How deep should the beds be?" });
  // Both the prompt and the answer are now messages of the thread.
  await page.locator('[data-role="user"]', { hasText: "How deep should the beds be?" }).waitFor();
  assert.equal(await page.getByLabel("Ask AI prompt").inputValue(), "");
  await shoot("projects-page", () => page.getByText(`${OK_PREFIX}How deep should the beds be?`).waitFor());
});

test("the media tab shows lazy thumbnails, opens a preview and never shows SVG as a document", async () => {
  await page.goto(harness.url + "/library");
  await page.getByRole("tab", { name: "Media" }).click();
  const panel = page.getByTestId("media-assets-panel");
  const thumb = panel.getByRole("img", { name: "file-garden.png" });
  await thumb.waitFor();
  assert.match(await thumb.getAttribute("src"), /^data:image\/png;base64,/);
  const svg = panel.getByRole("img", { name: "file-sketch.svg" });
  await svg.waitFor();
  assert.equal(await panel.locator("svg[onload], object, embed, iframe").count(), 0);
  await panel.getByText("chatgpt · image · ", { exact: false }).first().waitFor();
  await shoot("media-panel", async () => {
    await page.getByRole("tab", { name: "Media" }).click();
    await panel.getByRole("img", { name: "file-garden.png" }).waitFor();
  });

  await panel.getByRole("button", { name: /file-garden\.png/ }).click();
  const preview = page.getByRole("dialog", { name: "Preview file-garden.png" });
  await preview.getByRole("img", { name: "file-garden.png" }).waitFor();
  await page.keyboard.press("Escape");
  await preview.waitFor({ state: "detached" });
  await panel.getByRole("button", { name: /file-sketch\.svg/ }).click();
  await page.getByRole("dialog", { name: "Preview file-sketch.svg" }).getByRole("img").waitFor();
  await page.getByRole("button", { name: "Close preview" }).click();

  await panel.getByLabel("Search media").fill("SVG");
  await panel.getByRole("button", { name: /file-garden\.png/ }).waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The failed import above is logged on purpose; nothing else may be.
  assert.deepEqual(page.problems.filter((text) => !text.startsWith("Import error:")), []);
});
