// The Lab against the real backend (harness) and the fake model servers: a chat turn answered by the fake
// Ollama with its sources, saved memory and answer link; Stop during a slow answer; a blocked remote provider;
// the preview dialog; Export Metadata; and screenshots of the Lab's views in both themes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { trackDownloads } from "../lib/browser.mjs";
import { OK_PREFIX } from "../lib/fakeModels.mjs";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";

const PROVIDERS_KEY = "quillmark:model-providers:v1";
const THEME_KEY = "quillnote-theme";

let session;
let harness;
let models;
let page;
let downloads;
let shotDir;

before(async () => {
  shotDir = screenshotDir();
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
  downloads = await trackDownloads(page);
});

after(async () => {
  await downloads?.close();
  await session?.stop();
});

const call = (name, args) => session.call(name, args);

async function runsOf(threadId) {
  return call("list_runs", { req: { thread_id: threadId, limit: 100, offset: 0 } });
}

async function waitForRun(threadId, predicate, what) {
  const end = Date.now() + 20000;
  for (;;) {
    const runs = await runsOf(threadId);
    const found = runs.find(predicate);
    if (found) return found;
    if (Date.now() > end) throw new Error(`no run ${what}: ${JSON.stringify(runs.map((r) => [r.id, r.status]))}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/** Regenerate from a message's "⋯" menu. */
async function regenerate(message) {
  await message.getByRole("button", { name: /^More options for message/ }).click();
  await page.getByRole("menuitem", { name: "Regenerate" }).click();
}

async function shoot(name) {
  for (const theme of ["light", "dark"]) {
    await page.evaluate(([key, value]) => {
      localStorage.setItem(key, value);
      document.documentElement.classList.remove("light", "dark");
      document.documentElement.classList.add(value);
    }, [THEME_KEY, theme]);
    await page.evaluate(() => document.fonts.ready);
    // Colours and dialogs fade in: wait until no transition or animation is still running.
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
    await page.screenshot({ path: join(shotDir, `lab-${name}-${theme}.png`) });
  }
}

test("the Lab logs chat turns, calls the fake Ollama, stops, blocks remote calls and exports metadata", async () => {
  await page.goto(harness.url + "/");
  const seeded = await page.evaluate(async (ollamaUrl) => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "lab.db", passphrase: "lab pass" });
    await invoke("create_capsule_entry", { name: "Lab", path: "lab.db" });
    const project = await invoke("create_project", { name: "Harbour notes" });
    const thread = await invoke("create_manual_thread", { projectId: project.id, title: "Lighthouse research" });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "user", content: "The lighthouse keeper logged the storm at dawn." });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "assistant", content: "The lighthouse lamp was replaced in 1920." });
    const memoryId = await invoke("create_saved_memory_item", {
      req: { type: "preference", scope: "global", key: "answer_style", value: "Keep lighthouse answers short", confidence: 0.9 },
    });
    localStorage.setItem(
      "quillmark:model-providers:v1",
      JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: "fake-model", enabled: true }]),
    );
    return { projectId: project.id, threadId: thread.id, memoryId };
  }, models.ollamaUrl);
  const { projectId, threadId, memoryId } = seeded;

  await page.goto(`${harness.url}/lab/${projectId}/${threadId}`);
  await page.getByTestId("lab-location").filter({ hasText: `Harbour notes / Lighthouse research` }).waitFor();
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama / fake-model" }).waitFor();
  await page.getByTestId("lab-message").first().waitFor();
  await shoot("chat");

  // Send with the preview on: the dialog shows the final prompt with the retrieved pack in front.
  const composer = page.getByLabel("Message as user");
  await composer.fill("What did the lighthouse keeper log?");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  const preview = page.getByTestId("prompt-preview");
  await preview.waitFor();
  const finalPrompt = await page.getByTestId("final-prompt").innerText();
  assert.ok(finalPrompt.startsWith("[[CONTEXT_PACK]]"), finalPrompt.slice(0, 80));
  assert.ok(finalPrompt.endsWith("What did the lighthouse keeper log?"), finalPrompt.slice(-80));
  assert.match(await preview.innerText(), /Chat Context Preview|Memory/);
  await shoot("preview");
  await page.getByRole("button", { name: "Send Message" }).click();

  const answer = page.locator('[data-testid="lab-message"][data-role="assistant"]', { hasText: OK_PREFIX });
  await answer.waitFor();
  const run = await waitForRun(threadId, (r) => r.status === "succeeded" && r.output_text, "finished with output");
  const answerId = Number(await answer.getAttribute("data-message-id"));
  assert.deepEqual(JSON.parse(run.output_json), { provenance_version: 1, assistant_message_id: answerId });
  assert.equal(run.mode, "local");
  assert.equal(run.provider, "local-ollama");
  assert.equal(run.model, "fake-model");
  const request = JSON.parse(run.request_json);
  assert.equal(request.kind, "chat");
  assert.ok(request.saved_memory.item_ids.includes(memoryId), JSON.stringify(request.saved_memory));
  const pack = JSON.parse(run.context_pack.split("\n").slice(1, -1).join("\n"));
  assert.ok(pack.selected_sources.length > 0);
  assert.ok(pack.saved_memory.item_ids.includes(memoryId));
  const sources = await call("list_run_sources", { runId: run.id });
  assert.ok(sources.length >= 1);
  assert.ok(sources.every((source) => source.thread_id === threadId));
  const logs = await call("list_run_logs", { runId: run.id });
  assert.match(logs[0].message, /^retrieval hits=\d+ memory_items=1$/);
  await answer.getByTestId("answer-provenance").filter({ hasText: `Run #${run.id}` }).waitFor();
  // The model saw the run's pack in front of the question and the earlier conversation before it.
  const sent = (await models.requests()).filter((r) => r.path === "/api/chat" && r.method === "POST");
  const messages = sent.at(-1).body.messages;
  assert.equal(messages.at(-1).role, "user");
  assert.ok(messages.at(-1).content.includes('"saved_memory"'));
  assert.ok(messages.some((m) => m.role === "assistant" && m.content.includes("lamp was replaced")));

  // Stop during a slow answer: the run is "running" while the call is under way, then "failed".
  // The slow case is asked for by model name: a marker in the text would reach later prompts through packs.
  await page.getByRole("button", { name: "Controls" }).click();
  await page.getByLabel("Model", { exact: true }).fill("fake-slow");
  await composer.fill("Tell me more about the storm");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("button", { name: "Send Message" }).click();
  const running = await waitForRun(threadId, (r) => r.status === "running", "running");
  // The dialog gives way once the turn is logged, which uncovers Stop.
  await preview.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByRole("alert").filter({ hasText: "Model response stopped by user." }).waitFor();
  const stopped = await waitForRun(threadId, (r) => r.id === running.id && r.status === "failed", "failed after Stop");
  assert.equal(stopped.error_text, "Model response stopped by user.");
  assert.equal(stopped.output_text, null);
  await page.getByLabel("Model", { exact: true }).fill("fake-model");

  // Regenerate goes through the composer's route: a new run answered by the model.
  const before = (await runsOf(threadId)).length;
  await regenerate(page.locator('[data-testid="lab-message"][data-role="user"]', { hasText: "What did the lighthouse keeper log?" }).first());
  await waitForRun(threadId, (r) => r.status === "succeeded" && r.output_text && r.id > stopped.id, "regenerated");
  assert.equal((await runsOf(threadId)).length, before + 1);

  // Export Metadata: a pack inserted by Preview, downloaded as JSON without snippets.
  await composer.fill("lighthouse storm");
  await page.getByRole("button", { name: "Preview" }).click();
  await preview.waitFor();
  await page.getByRole("button", { name: "Close", exact: true }).click();
  await page.getByRole("button", { name: "Context Pack Details" }).click();
  await page.getByRole("button", { name: "Export Metadata" }).click();
  const file = await downloads.next();
  assert.equal(file.suggestedFilename, "context-pack-metadata.json");
  const metadata = JSON.parse(readFileSync(file.path, "utf8"));
  assert.equal(metadata.schema_version, "context_pack.v1");
  assert.equal(metadata.query, "lighthouse storm");
  assert.ok(metadata.selected_sources.length > 0);
  assert.ok(!JSON.stringify(metadata).includes("snippet"));
  await page.getByText("Metadata exported.").waitFor();
  await composer.fill("");

  // A remote provider while remote calls are off: the composer is blocked and a regenerate fails unlogged.
  await page.evaluate(([key, url]) => {
    localStorage.setItem(key, JSON.stringify([
      { id: "local-ollama", baseUrl: url, defaultModel: "fake-model", enabled: true },
      { id: "openai", baseUrl: url, enabled: true },
    ]));
  }, [PROVIDERS_KEY, models.openaiUrl]);
  await page.getByRole("button", { name: "Refresh" }).click();
  await page.getByLabel("Chat provider").selectOption("openai");
  await page.getByText("Remote blocked").waitFor();
  assert.equal(await composer.isDisabled(), true);
  const count = (await runsOf(threadId)).length;
  const requestsBefore = (await models.requests()).length;
  await regenerate(page.locator('[data-testid="lab-message"][data-role="user"]').first());
  await page.getByRole("alert").filter({ hasText: "Remote model calls are blocked in Settings." }).waitFor();
  assert.equal((await runsOf(threadId)).length, count, "nothing was logged");
  assert.equal((await models.requests()).length, requestsBefore, "no request reached a provider");
  await shoot("chat-blocked");

  // The other views.
  await page.getByRole("button", { name: "Context", exact: true }).first().click();
  await page.getByTestId("context-builder").waitFor();
  await page.getByTitle("Expand projects").click();
  await page.getByLabel("Harbour notes").check();
  await page.getByText("Already in scope via project").waitFor();
  await shoot("context");
  await page.getByRole("button", { name: "Runs", exact: true }).first().click();
  await page.getByTestId("lab-title").filter({ hasText: "Runs" }).waitFor();
  await shoot("runs");

  assert.deepEqual(page.problems.filter((p) => !p.includes("Failed to load resource")), []);
});
