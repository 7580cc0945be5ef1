// The knowledge pages on a real capsule: search over imported messages, the index line, a run hit, annotations
// and fragments; the evidence sets are in knowledge_evidence.test.mjs. Screenshots of each page in both themes
// go to the build folder's screenshots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { knowledgeSession, search, shootBoth } from "../lib/knowledgeSession.mjs";

const knowledge = knowledgeSession();

test("search finds imported messages as text, opens their thread, and the index reads healthy after a rebuild", async () => {
  const { page } = knowledge;
  await page.goto(knowledge.harness.url + "/search");
  await page.getByRole("heading", { name: "Unified Search" }).waitFor();
  await page.getByText("Search your local memory system").waitFor();

  await page.getByRole("button", { name: "Rebuild index" }).click();
  await page.getByText("Message index: 5/5 documents (healthy)").waitFor();
  await page.getByRole("button", { name: "Rebuild index" }).waitFor();

  await search(knowledge, "lisbon");
  const results = page.getByRole("list", { name: "Search results" });
  const hit = results.getByRole("listitem").filter({ hasText: "Lisbon in May." });
  await hit.waitFor();
  // Imported text is shown as text: the markup is visible, never built into elements.
  assert.match(await hit.innerText(), /<b>Book<\/b> early <img src=x onerror=alert\(1\)>/);
  assert.equal(await results.locator("b, img").count(), 0);
  assert.match(await hit.innerText(), /\| score \d+\.\d\d/);
  await page.getByRole("button", { name: "Messages 1" }).waitFor();
  await shootBoth(knowledge, "search");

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
  await search(knowledge, "lisbon");
  const [message] = (await knowledge.call("retrieve", { request: { query: "lisbon" } })).hits;
  await hit.getByRole("button", { name: "Open", exact: true }).click();
  await page.waitForURL(
    (url) => url.pathname === `/library/${message.project_id}/${message.thread_id}` && url.search === `?msg=${message.message_id}`,
  );
  assert.deepEqual(page.problems, []);
});

test("a run hit's Open shows the run in the run detail drawer", async () => {
  const { page } = knowledge;
  const runId = await knowledge.call("create_run", {
    req: { mode: "chat", provider: "ollama", model: "garden-model", status: "running", title: "Balcony watering" },
  });
  await knowledge.call("finish_run", { runId, req: { status: "completed", output_text: "Water the balcony tomatoes at dawn." } });
  await page.goto(knowledge.harness.url + "/search");
  await search(knowledge, "balcony tomatoes");
  const hit = page.getByRole("list", { name: "Search results" }).getByRole("listitem").filter({ hasText: `Run #${runId} garden-model` });
  await hit.getByRole("button", { name: "Open", exact: true }).click();
  const drawer = page.getByRole("dialog", { name: "Balcony watering" });
  await drawer.getByText("Water the balcony tomatoes at dawn.").first().waitFor();
  assert.equal(new URL(page.url()).pathname, "/search");
  await drawer.getByRole("button", { name: "Close run details" }).click();
  await drawer.waitFor({ state: "detached" });
  assert.deepEqual(page.problems, []);
});

test("an annotated message is listed on the Annotations page and its row opens the message", async () => {
  const { page } = knowledge;
  await page.goto(knowledge.harness.url + "/search");
  await search(knowledge, "lisbon");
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
  await page.goto(knowledge.harness.url + "/annotations");
  await page.getByRole("heading", { name: "Annotations" }).waitFor();
  const row = page.getByRole("list", { name: "Annotations" }).getByRole("button").filter({ hasText: "Travel pick" });
  await row.waitFor();
  assert.match(await row.innerText(), /Message #\d+ • annotation/);
  assert.match(await row.innerText(), /travel, spring/);
  await shootBoth(knowledge, "annotations");

  const [annotation] = await knowledge.call("list_annotations_global", { filter: { q: "Travel pick" } });
  await row.click();
  await page.waitForURL(
    (url) =>
      url.pathname === `/library/${annotation.project_id}/${annotation.thread_id}` && url.search === `?msg=${annotation.target_id}`,
  );
  assert.deepEqual(page.problems, []);
});

test("a fragment shows on the Fragments page with its chips and can be filtered by tag", async () => {
  const { page } = knowledge;
  const [hit] = (await knowledge.call("retrieve", { request: { query: "frost" } })).hits;
  await knowledge.call("create_memory_fragment", {
    projectId: hit.project_id,
    threadId: hit.thread_id,
    messageId: hit.message_id,
    title: "Frost rule",
    note: "Wait for the last frost",
    tags: "garden, timing",
  });
  await knowledge.call("create_memory_fragment", { projectId: hit.project_id, threadId: hit.thread_id, title: "Whole thread", tags: "misc" });

  await page.goto(knowledge.harness.url + "/fragments");
  await page.getByRole("heading", { name: "Memory Fragments" }).waitFor();
  const cards = page.getByRole("list", { name: "Memory fragments" });
  const card = cards.getByRole("button").filter({ hasText: "Frost rule" });
  await card.waitFor();
  assert.deepEqual(await card.getByRole("list", { name: "Tags" }).getByRole("listitem").allInnerTexts(), ["garden", "timing"]);
  await cards.getByRole("button").filter({ hasText: "Whole thread" }).waitFor();
  await shootBoth(knowledge, "fragments");

  await page.getByLabel("Search tags").fill("  garden ");
  await page.getByRole("button", { name: "Filter" }).click();
  await cards.getByRole("button").filter({ hasText: "Whole thread" }).waitFor({ state: "detached" });
  await card.click();
  await page.waitForURL((url) => url.pathname === `/library/${hit.project_id}/${hit.thread_id}` && url.search === `?msg=${hit.message_id}`);
  assert.deepEqual(page.problems, []);
});
