// The knowledge pages on a real capsule: search over imported messages, the index line, evidence sets with
// reordering, annotations, fragments and the annotations panel. Screenshots of each page in both themes go to
// the build folder's screenshots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildDir, startHarness } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/browser.mjs";
import { contrastProblems, overflowProblems } from "../lib/layout_checks.mjs";

let harness;
let browser;
let page;
let exportsDir;
const shotDir = join(buildDir(), "screenshots", "knowledge");

function conversation(title, time, texts) {
  const mapping = {};
  texts.forEach((text, i) => {
    mapping[`n${i}`] = {
      parent: i ? `n${i - 1}` : null,
      message: { author: { role: i % 2 ? "assistant" : "user" }, create_time: time + i, content: { parts: [text] } },
    };
  });
  return { title, create_time: time, current_node: `n${texts.length - 1}`, mapping };
}

async function call(name, args = {}) {
  const answer = await harness.call(name, args);
  assert.equal(answer.status, 200, `${name}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

// The frame's own toggle cycles light, dark, system; it is pressed until it names the wanted theme, then the
// picture waits for a still page.
async function setTheme(theme) {
  const label = theme === "dark" ? "Dark" : "Light";
  const toggle = page.locator('button[title^="Current theme:"]');
  for (let i = 0; i < 3 && (await toggle.getAttribute("title")) !== `Current theme: ${label}`; i += 1) await toggle.click();
  assert.equal(await toggle.getAttribute("title"), `Current theme: ${label}`);
  await page.waitForFunction((name) => document.documentElement.classList.contains(name), theme);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
}

async function shootBoth(name) {
  for (const theme of ["light", "dark"]) {
    await setTheme(theme);
    await page.screenshot({ path: join(shotDir, `${name}-${theme}.png`), fullPage: true });
    const found = [
      ...(await page.evaluate(contrastProblems)).map((problem) => `contrast ${problem}`),
      ...(await page.evaluate(overflowProblems)).map((problem) => `overflow ${problem}`),
    ];
    assert.deepEqual(found, [], `${name} in the ${theme} theme`);
  }
  await setTheme("light");
}

before(async () => {
  mkdirSync(shotDir, { recursive: true });
  exportsDir = mkdtempSync(join(tmpdir(), "qm-knowledge-"));
  harness = await startHarness();
  browser = await launchBrowser();
  page = await browser.newPage();

  // A capsule made through onboarding, so the page's frame knows it as the active one.
  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor();
  const card = page.getByRole("region", { name: "Create A Capsule" });
  await card.getByLabel("Capsule name").fill("Knowledge");
  await card.getByRole("button", { name: "Create Capsule" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Capsule" });
  await dialog.getByLabel("Passphrase", { exact: true }).fill("knowledge secret");
  await dialog.getByLabel("Confirm passphrase").fill("knowledge secret");
  await dialog.getByRole("button", { name: "Create Capsule" }).click();
  await dialog.waitFor({ state: "detached" });

  const file = join(exportsDir, "conversations.json");
  writeFileSync(
    file,
    JSON.stringify([
      conversation("Trip plans", 1700000000, ["Where to go?", "Lisbon in May. <b>Book</b> early <img src=x onerror=alert(1)>"]),
      conversation("Garden notes", 1710000000, ["When do tomatoes go out?", "After the frost, tomatoes go out.", "Thanks"]),
    ]),
  );
  await call("import_ai_export", { provider: "chatgpt", path: file });
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

async function search(query) {
  await page.getByLabel("Search query").fill(query);
  await page.getByRole("button", { name: "Search", exact: true }).click();
  await page.getByRole("button", { name: "Search", exact: true }).waitFor();
}

test("search finds imported messages as text, opens their thread, and the index reads healthy after a rebuild", async () => {
  await page.goto(harness.url + "/search");
  await page.getByRole("heading", { name: "Unified Search" }).waitFor();
  await page.getByText("Search your local memory system").waitFor();

  await page.getByRole("button", { name: "Rebuild index" }).click();
  await page.getByText("Message index: 5/5 documents (healthy)").waitFor();
  await page.getByRole("button", { name: "Rebuild index" }).waitFor();

  await search("lisbon");
  const results = page.getByRole("list", { name: "Search results" });
  const hit = results.getByRole("listitem").filter({ hasText: "Lisbon in May." });
  await hit.waitFor();
  // Imported text is shown as text: the markup is visible, never built into elements.
  assert.match(await hit.innerText(), /<b>Book<\/b> early <img src=x onerror=alert\(1\)>/);
  assert.equal(await results.locator("b, img").count(), 0);
  assert.match(await hit.innerText(), /\| score \d+\.\d\d/);
  await page.getByRole("button", { name: "Messages 1" }).waitFor();
  await shootBoth("search");

  // "Open in Lab" leaves the hit for the Lab in session storage; the writes are recorded because the Lab may
  // take the entry as soon as it shows.
  await page.evaluate(() => {
    const write = Storage.prototype.setItem;
    window.__sessionWrites = [];
    Storage.prototype.setItem = function (key, value) {
      if (this === window.sessionStorage) window.__sessionWrites.push([key, value]);
      return write.call(this, key, value);
    };
  });
  await hit.getByRole("button", { name: "Open in Lab" }).click();
  await page.waitForURL((url) => url.pathname === "/lab");
  const [[key, text]] = await page.evaluate(() => window.__sessionWrites);
  const handoff = JSON.parse(text);
  assert.equal(key, "quillmark:workspace-context-handoff");
  assert.equal(handoff.version, 1);
  assert.equal(handoff.value.query, "lisbon");
  assert.match(handoff.value.created_at_iso, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(
    handoff.value.hits.map((h) => [h.source, h.content.startsWith("Lisbon in May.")]),
    [["message", true]],
  );

  await page.goBack();
  await page.waitForURL((url) => url.pathname === "/search");
  await search("lisbon");
  const [message] = (await call("retrieve", { request: { query: "lisbon" } })).hits;
  await hit.getByRole("button", { name: "Open", exact: true }).click();
  await page.waitForURL(
    (url) => url.pathname === `/library/${message.project_id}/${message.thread_id}` && url.search === `?msg=${message.message_id}`,
  );
  assert.deepEqual(page.problems, []);
});

test("a run hit's Open shows the run in the run detail drawer", async () => {
  const runId = await call("create_run", {
    req: { mode: "chat", provider: "ollama", model: "garden-model", status: "running", title: "Balcony watering" },
  });
  await call("finish_run", { runId, req: { status: "completed", output_text: "Water the balcony tomatoes at dawn." } });
  await page.goto(harness.url + "/search");
  await search("balcony tomatoes");
  const hit = page.getByRole("list", { name: "Search results" }).getByRole("listitem").filter({ hasText: `Run #${runId} garden-model` });
  await hit.getByRole("button", { name: "Open", exact: true }).click();
  const drawer = page.getByRole("dialog", { name: "Balcony watering" });
  await drawer.getByText("Water the balcony tomatoes at dawn.").first().waitFor();
  assert.equal(new URL(page.url()).pathname, "/search");
  await drawer.getByRole("button", { name: "Close run details" }).click();
  await drawer.waitFor({ state: "detached" });
  assert.deepEqual(page.problems, []);
});

test("hits go into a new evidence set whose order, changed with the arrows, survives a reload", async () => {
  await page.goto(harness.url + "/search");
  await search("tomatoes");
  const results = page.getByRole("list", { name: "Search results" });
  await page.getByRole("button", { name: "Messages 2" }).waitFor();
  const first = results.getByRole("listitem").filter({ hasText: "After the frost" });
  const second = results.getByRole("listitem").filter({ hasText: "When do tomatoes go out?" });

  await first.getByRole("button", { name: "Add", exact: true }).click();
  let dialog = page.getByRole("dialog", { name: "Add to Evidence Set" });
  await dialog.getByText(/^No evidence sets exist yet\./).waitFor();
  await dialog.getByRole("button", { name: "New Set" }).click();
  await dialog.getByLabel("Evidence Set Name *").fill("Garden evidence");
  await dialog.getByLabel("Note (optional)").fill("Planting time");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  await second.getByRole("button", { name: "Add", exact: true }).click();
  dialog = page.getByRole("dialog", { name: "Add to Evidence Set" });
  await dialog.getByRole("combobox", { name: "Evidence Set" }).locator("option", { hasText: "Garden evidence" }).waitFor({ state: "attached" });
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await dialog.waitFor({ state: "detached" });

  const [set] = await call("list_curations");
  await page.goto(harness.url + "/curations");
  await page.waitForURL((url) => url.pathname === `/curations/${set.id}`);
  await page.getByRole("heading", { name: "Garden evidence" }).waitFor();
  const items = page.getByRole("list", { name: "Evidence items" }).getByRole("listitem");
  await items.nth(1).waitFor();
  const order = async () => (await items.allInnerTexts()).map((text) => (text.includes("After the frost") ? "frost" : "when"));
  assert.deepEqual(await order(), ["frost", "when"]);
  assert.equal(await items.nth(0).getByRole("button", { name: "Move up" }).isDisabled(), true);
  assert.equal(await items.nth(1).getByRole("button", { name: "Move down" }).isDisabled(), true);
  await items.nth(0).getByText("Planting time").waitFor();

  await items.nth(0).getByRole("button", { name: "Move down" }).click();
  await items.nth(0).filter({ hasText: "When do tomatoes go out?" }).getByText(/^sort: 0 /).waitFor();
  assert.deepEqual(await order(), ["when", "frost"]);
  await shootBoth("evidence-sets-list");
  await page.getByRole("button", { name: "Show grid view" }).click();
  await page.getByRole("list", { name: "Evidence items" }).getByText("#2").waitFor();
  await shootBoth("evidence-sets-grid");
  await page.getByRole("list", { name: "Evidence items" }).getByRole("button").filter({ hasText: "#1" }).click();
  const itemDialog = page.getByRole("dialog", { name: /Garden notes$/ });
  await itemDialog.getByText(/^Position: 1 of 2/).waitFor();
  assert.equal(await itemDialog.getByRole("button", { name: "← Previous" }).isDisabled(), true);
  await itemDialog.getByRole("button", { name: "Next →" }).click();
  await itemDialog.getByText(/^Position: 2 of 2/).waitFor();
  await itemDialog.getByText("Planting time").waitFor();
  await page.keyboard.press("Escape");
  await itemDialog.waitFor({ state: "detached" });

  await page.reload();
  await page.getByRole("heading", { name: "Garden evidence" }).waitFor();
  await items.nth(1).waitFor();
  assert.deepEqual(await order(), ["when", "frost"]);
  const stored = await call("list_curation_items", { curationId: set.id });
  assert.deepEqual(
    stored.map((item) => [item.sort_order, item.content.startsWith("When")]),
    [
      [0, true],
      [1, false],
    ],
  );
  assert.deepEqual(page.problems, []);
});

test("an annotated message is listed on the Annotations page and its row opens the message", async () => {
  await page.goto(harness.url + "/search");
  await search("lisbon");
  const hit = page.getByRole("list", { name: "Search results" }).getByRole("listitem").filter({ hasText: "Lisbon" });
  await hit.getByRole("button", { name: "Annotate" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Annotation • Message" });
  assert.match(await dialog.getByLabel("Title").inputValue(), /^Lisbon in May\./);
  await dialog.getByLabel("Title").fill("Travel pick");
  await dialog.getByLabel("Note (optional)").fill("Spring trip\nbook early");
  await dialog.getByLabel("Tags (optional)").fill("travel, spring");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });

  // A fresh load: the work store starts empty and the page must still route an imported project to /library.
  await page.goto(harness.url + "/annotations");
  await page.getByRole("heading", { name: "Annotations" }).waitFor();
  const row = page.getByRole("list", { name: "Annotations" }).getByRole("button").filter({ hasText: "Travel pick" });
  await row.waitFor();
  assert.match(await row.innerText(), /Message #\d+ • annotation/);
  assert.match(await row.innerText(), /travel, spring/);
  await shootBoth("annotations");

  const [annotation] = await call("list_annotations_global", { filter: { q: "Travel pick" } });
  await row.click();
  await page.waitForURL(
    (url) =>
      url.pathname === `/library/${annotation.project_id}/${annotation.thread_id}` && url.search === `?msg=${annotation.target_id}`,
  );
  assert.deepEqual(page.problems, []);
});

test("a fragment shows on the Fragments page with its chips and can be filtered by tag", async () => {
  const [hit] = (await call("retrieve", { request: { query: "frost" } })).hits;
  await call("create_memory_fragment", {
    projectId: hit.project_id,
    threadId: hit.thread_id,
    messageId: hit.message_id,
    title: "Frost rule",
    note: "Wait for the last frost",
    tags: "garden, timing",
  });
  await call("create_memory_fragment", { projectId: hit.project_id, threadId: hit.thread_id, title: "Whole thread", tags: "misc" });

  await page.goto(harness.url + "/fragments");
  await page.getByRole("heading", { name: "Memory Fragments" }).waitFor();
  const cards = page.getByRole("list", { name: "Memory fragments" });
  const card = cards.getByRole("button").filter({ hasText: "Frost rule" });
  await card.waitFor();
  assert.deepEqual(await card.getByRole("list", { name: "Tags" }).getByRole("listitem").allInnerTexts(), ["garden", "timing"]);
  await cards.getByRole("button").filter({ hasText: "Whole thread" }).waitFor();
  await shootBoth("fragments");

  await page.getByLabel("Search tags").fill("  garden ");
  await page.getByRole("button", { name: "Filter" }).click();
  await cards.getByRole("button").filter({ hasText: "Whole thread" }).waitFor({ state: "detached" });
  await card.click();
  await page.waitForURL((url) => url.pathname === `/library/${hit.project_id}/${hit.thread_id}` && url.search === `?msg=${hit.message_id}`);
  assert.deepEqual(page.problems, []);
});

test("an evidence item's annotation shows in the set's panel and is deleted from there", async () => {
  const [set] = await call("list_curations");
  await page.goto(harness.url + `/curations/${set.id}`);
  const items = page.getByRole("list", { name: "Evidence items" }).getByRole("listitem");
  await items.nth(1).waitFor();
  await items.nth(0).hover();
  await items.nth(0).getByRole("button", { name: "More curation message options" }).click();
  await page.getByRole("menuitem", { name: "Annotate" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Annotation • Evidence Item" });
  const [firstItem] = await call("list_curation_items", { curationId: set.id });
  assert.equal(await dialog.getByLabel("Title").inputValue(), `${firstItem.project_name} / ${firstItem.thread_title}`);
  await dialog.getByLabel("Title").fill("Item remark");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });

  await page.getByRole("button", { name: /^Annotations\s+1 evidence item/ }).click();
  const column = page.getByRole("group", { name: "Evidence Items" });
  const annotationCard = column.getByRole("listitem").filter({ hasText: "Item remark" });
  await annotationCard.waitFor();
  await annotationCard.getByRole("button", { name: "Go to" }).waitFor();
  await shootBoth("evidence-sets-panel");

  await annotationCard.getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Delete Annotation" });
  await confirm.getByText("Are you sure you want to delete this annotation? This action cannot be undone.").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await confirm.waitFor({ state: "detached" });
  await annotationCard.waitFor({ state: "detached" });
  const left = await call("list_annotations_global", { filter: { target_type: "curation_item" } });
  assert.deepEqual(left, []);
  assert.deepEqual(page.problems, []);
});

test("an evidence set is created, renamed and deleted through the side list", async () => {
  await page.goto(harness.url + "/curations");
  await page.getByRole("heading", { name: "Garden evidence" }).waitFor();
  const sidebar = page.getByRole("complementary", { name: "Evidence Sets" });
  await sidebar.getByRole("button", { name: "New Evidence Set" }).click();
  const create = page.getByRole("dialog", { name: "Create Evidence Set" });
  assert.equal(await create.getByRole("button", { name: "Create" }).isDisabled(), true);
  await create.getByLabel("Name").fill("  Scratch  ");
  await create.getByLabel("Description (optional)").fill("Things to sort");
  await create.getByRole("button", { name: "Create" }).click();
  await create.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Scratch" }).waitFor();
  await page.getByText("Things to sort").waitFor();
  await page.getByText("No evidence yet").waitFor();
  const created = (await call("list_curations")).find((set) => set.name === "Scratch");
  await page.waitForURL((url) => url.pathname === `/curations/${created.id}`);

  const row = sidebar.getByRole("listitem").filter({ hasText: "Scratch" });
  await row.hover();
  await row.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: "Rename" }).click();
  const rename = page.getByRole("alertdialog", { name: "Rename Evidence Set" });
  await rename.getByPlaceholder("Enter new name...").fill("Scratch pad");
  await rename.getByPlaceholder("Enter new name...").press("Enter");
  await rename.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Scratch pad" }).waitFor();

  await row.hover();
  await row.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const ask = page.getByRole("alertdialog", { name: "Delete Evidence Set?" });
  await ask.getByText('This will permanently delete "Scratch pad".').waitFor();
  await ask.getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Delete Evidence Set", exact: true });
  await confirm.getByText("Delete this evidence set and all items inside it? This cannot be undone.").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await confirm.waitFor({ state: "detached" });
  await page.getByRole("heading", { name: "Select an evidence set" }).waitFor();
  assert.equal(new URL(page.url()).pathname, `/curations/${created.id}`);
  assert.deepEqual(
    (await call("list_curations")).map((set) => set.name),
    ["Garden evidence"],
  );
  assert.deepEqual(page.problems, []);
});
