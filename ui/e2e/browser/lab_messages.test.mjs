// The Lab's conversation in the Library's message bubble, against the real backend and the fake Ollama: after a
// logged turn the question shows with its context pack behind a closed disclosure, times read as local date and
// time, the answer's provenance opens and closes, and the "⋯" menu offers the message actions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { OK_PREFIX } from "../lib/fakeModels.mjs";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let models;
let page;

before(async () => {
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
  await session.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.url });
});

after(async () => {
  await session?.stop();
});

// Opens a message's "⋯" menu. After a turn the conversation is read again, and on a loaded machine the rows can
// still move between the aim of a click and the click itself, which then lands beside the button: the button
// says whether its menu opened, and a click that missed is made again.
async function openMenu(message, id) {
  const button = message.getByRole("button", { name: `More options for message ${id}` });
  for (let tries = 1; ; tries += 1) {
    await button.click();
    try {
      await page.waitForFunction((shown) => shown.getAttribute("aria-expanded") === "true", await button.elementHandle(), { timeout: 5000 });
      return;
    } catch (error) {
      if (tries === 3) throw error;
    }
  }
}

test("a logged turn reads as a question with a closed pack, local times, provenance and the message menu", async () => {
  await page.goto(harness.url + "/");
  const { projectId, threadId } = await page.evaluate(async (ollamaUrl) => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "lab-messages.db", passphrase: "lab pass" });
    await invoke("create_capsule_entry", { name: "Lab messages", path: "lab-messages.db" });
    const project = await invoke("create_project", { name: "Harbour notes" });
    const thread = await invoke("create_manual_thread", { projectId: project.id, title: "Harbour wall" });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "user", content: "The harbour wall was rebuilt after the winter storm." });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "assistant", content: "The harbour wall stands on granite blocks." });
    localStorage.setItem("quillmark:model-providers:v1", JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: "fake-model", enabled: true }]));
    return { projectId: project.id, threadId: thread.id };
  }, models.ollamaUrl);

  await page.goto(`${harness.url}/lab/${projectId}/${threadId}`);
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama / fake-model" }).waitFor();
  await page.getByLabel("Message as user").fill("When was the harbour wall rebuilt?");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Send Message" }).click();
  const answer = page.locator('[data-testid="lab-message"][data-role="assistant"]', { hasText: OK_PREFIX });
  await answer.waitFor();

  // The question: stored with its pack at the head, shown without it; the pack is closed and named.
  const stored = (await session.call("get_thread_messages", { threadId })).find((m) => m.content.endsWith("When was the harbour wall rebuilt?"));
  assert.ok(stored.content.startsWith("[[CONTEXT_PACK]]"), "the stored question keeps its pack");
  const question = page.locator(`[data-testid="lab-message"][data-message-id="${stored.id}"]`);
  const pack = question.getByTestId("context-pack");
  assert.match(await pack.locator("summary").innerText(), /^Context pack · \d+ sources?$/);
  assert.equal(await pack.evaluate((details) => details.open), false);
  const questionText = await question.innerText();
  assert.ok(questionText.includes("When was the harbour wall rebuilt?"), questionText);
  assert.ok(!questionText.includes("CONTEXT_PACK") && !questionText.includes("selected_sources"), questionText);
  await pack.locator("summary").click();
  assert.match(await pack.locator("pre").innerText(), /"selected_sources"/);

  // Local date and time, as the Library shows them, not the stored text.
  const localTime = await page.evaluate((createdAt) => new Date(createdAt).toLocaleString(), stored.created_at);
  assert.ok(questionText.includes(localTime), `${localTime} in ${questionText}`);
  assert.ok(!questionText.includes(stored.created_at), "the raw timestamp is not shown");

  // The answer's provenance opens and closes.
  await answer.getByRole("button", { name: "Provenance" }).click();
  const details = await answer.innerText();
  assert.match(details, /provider:\s*local-ollama/);
  assert.match(details, /model:\s*fake-model/);
  assert.match(details, /status:\s*succeeded/);
  await answer.getByRole("button", { name: "Hide" }).click();
  await answer.getByText("provider:").first().waitFor({ state: "detached" });

  // The "⋯" menu: the message actions; Copy Content copies what is stored, pack included.
  // A menu is read once it has opened: its last entry drawn.
  await openMenu(question, stored.id);
  await page.getByRole("menuitem", { name: "Save as Memory" }).waitFor();
  const entries = await page.getByRole("menuitem").allInnerTexts();
  assert.deepEqual(entries, ["Add Note", "Copy Content", "Use as Context", "Regenerate", "Save as Memory"]);
  await page.getByRole("menuitem", { name: "Copy Content" }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), stored.content);
  const answerId = await answer.getAttribute("data-message-id");
  await openMenu(answer, answerId);
  await page.getByRole("menuitem", { name: "Create Proposal" }).waitFor();
  await page.keyboard.press("Escape");

  // The user's messages are set apart on the other side.
  const [questionBox, answerBox] = [await question.locator(":scope > div").boundingBox(), await answer.locator(":scope > div").boundingBox()];
  assert.ok(questionBox.x > answerBox.x, `question at ${questionBox.x}, answer at ${answerBox.x}`);
  assert.deepEqual(page.problems.filter((p) => !p.includes("Failed to load resource")), []);
});
