// The Lab against the real backend where it used to lose or misstate things: a Search hand-off into a project
// that is not listed first, every provider disabled, the Prompt Lab's fields across a logged comparison, Stop
// while the preview dialog sends, a run cut off by a reload, and a failed list load that must stay shown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPageSession } from "../lib/pageSession.mjs";

const PROVIDERS_KEY = "quillmark:model-providers:v1";
const HANDOFF_KEY = "quillmark:workspace-context-handoff";
const INTERRUPTED = "Interrupted: the model call did not finish (the window was reloaded or closed).";

let session;
let harness;
let models;
let page;
let seeded;

const call = (name, args) => session.call(name, args);

async function until(what, check) {
  const end = Date.now() + 20000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

const runsOf = (threadId) => call("list_runs", { req: { thread_id: threadId, limit: 100, offset: 0 } });

async function useProviders(providers) {
  await page.evaluate(([key, value]) => localStorage.setItem(key, JSON.stringify(value)), [PROVIDERS_KEY, providers]);
}

before(async () => {
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
  await page.goto(harness.url + "/");
  seeded = await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "lab-faults.db", passphrase: "lab pass" });
    await invoke("create_capsule_entry", { name: "Lab faults", path: "lab-faults.db" });
    const first = await invoke("create_project", { name: "Alpha listed first" });
    await invoke("create_manual_thread", { projectId: first.id, title: "Alpha thread" });
    const second = await invoke("create_project", { name: "Beta harbour" });
    const thread = await invoke("create_manual_thread", { projectId: second.id, title: "Harbour wall" });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "user", content: "The harbour wall was rebuilt after the winter storm." });
    return { firstId: first.id, projectId: second.id, threadId: thread.id };
  });
  assert.ok(seeded.firstId < seeded.projectId, "the other project is listed first");
});

after(async () => {
  await session?.stop();
});

test("a Search hand-off selects the hit's own project, and with every provider disabled the turn is log only", async () => {
  const { hits } = await call("retrieve", { request: { query: "harbour wall", top_k: 5, mode: "lexical", scope: { project_ids: null, thread_ids: null } } });
  assert.equal(hits[0].thread_id, seeded.threadId);
  await useProviders([{ id: "local-ollama", baseUrl: models.ollamaUrl, defaultModel: "fake-model", enabled: false }]);
  await page.evaluate(([key, hit]) => {
    sessionStorage.setItem(key, JSON.stringify({ version: 1, value: { query: "harbour wall", hits: [{ ...hit, source: "message" }], created_at_iso: new Date().toISOString() } }));
  }, [HANDOFF_KEY, hits[0]]);
  const requestsBefore = (await models.requests()).length;

  await page.goto(`${harness.url}/lab`);
  await page.getByTestId("lab-location").filter({ hasText: `Beta harbour / Harbour wall` }).waitFor();
  await page.getByTestId("target-label").filter({ hasText: /^Log only$/ }).waitFor();
  const composer = page.getByLabel("Message as user");
  await until("the handed-off pack in the composer", async () => (await composer.inputValue()).startsWith("[[CONTEXT_PACK]]"));
  await composer.fill(`${await composer.inputValue()}\n\nWhen was the wall rebuilt?`);
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("button", { name: "Send Message" }).click();

  const run = await until("the logged turn", async () => (await runsOf(seeded.threadId)).find((r) => r.title === "Chat Run"));
  assert.equal(run.project_id, seeded.projectId);
  assert.equal(run.mode, "offline");
  assert.equal(run.provider, null);
  assert.equal(run.status, "succeeded");
  assert.equal((await models.requests()).length, requestsBefore, "no provider was called");
});

test("the Prompt Lab keeps its fields when a logged comparison takes the main area", async () => {
  await page.goto(`${harness.url}/lab/${seeded.projectId}/${seeded.threadId}`);
  await page.getByTestId("lab-location").filter({ hasText: `Beta harbour / Harbour wall` }).waitFor();
  await page.getByRole("region", { name: "Lab work area" }).getByRole("button", { name: "Prompt Lab", exact: true }).click();
  await page.getByPlaceholder("Define AI role and behavior...").fill("Answer as the harbour master.");
  await page.getByPlaceholder("What do you want to achieve?").fill("Compare two tide plans");
  await page.getByRole("tab", { name: "Compare" }).click();
  await page.getByRole("switch", { name: "Enable model comparison" }).check();
  await page.getByRole("button", { name: "Send Prompt" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Send Prompt" }).click();

  await page.getByTestId("lab-title").filter({ hasText: "Comparison" }).waitFor();
  await page.getByRole("button", { name: "Close run details" }).click();
  await page.getByRole("button", { name: "Back to Chat" }).click();
  await page.getByTestId("prompt-lab").waitFor();
  assert.equal(await page.getByRole("switch", { name: "Enable model comparison" }).isChecked(), true);
  await page.getByRole("tab", { name: "Compose" }).click();
  assert.equal(await page.getByPlaceholder("Define AI role and behavior...").inputValue(), "Answer as the harbour master.");
  assert.equal(await page.getByPlaceholder("What do you want to achieve?").inputValue(), "Compare two tide plans");
  await page.getByRole("region", { name: "Lab work area" }).getByRole("button", { name: "Chat", exact: true }).click();
});

test("the preview stays while its turn is logged, then gives way so Stop can end the model call", async () => {
  await useProviders([{ id: "local-ollama", baseUrl: models.ollamaUrl, defaultModel: "fake-slow", enabled: true }]);
  await page.goto(`${harness.url}/lab/${seeded.projectId}/${seeded.threadId}`);
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama / fake-slow" }).waitFor();
  // The logging call is held until the dialog has been tried.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let passed;
  const through = new Promise((resolve) => (passed = resolve));
  await page.route(
    "**/__ipc/send_message_and_log_run",
    async (route) => {
      await held;
      await route.continue();
      passed();
    },
    { times: 1 },
  );
  await page.getByLabel("Message as user").fill("Tell me about the storm");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Send Message" }).click();
  await dialog.getByRole("button", { name: "Sending..." }).waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await dialog.isVisible(), true, "Escape leaves a sending dialog open");
  assert.equal(await dialog.getByRole("button", { name: "Close", exact: true }).isDisabled(), true);
  release();
  await through;

  await dialog.waitFor({ state: "detached" });
  const running = await until("the running run", async () => (await runsOf(seeded.threadId)).find((r) => r.status === "running"));
  await page.getByRole("button", { name: "Stop" }).click();
  await page.getByRole("alert").filter({ hasText: "Model response stopped by user." }).waitFor();
  const stopped = await until("the stopped run", async () => (await runsOf(seeded.threadId)).find((r) => r.id === running.id && r.status === "failed"));
  assert.equal(stopped.error_text, "Model response stopped by user.");
});

test("a run cut off by a reload is finished failed when the Lab loads again", async () => {
  await page.goto(`${harness.url}/lab/${seeded.projectId}/${seeded.threadId}`);
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama / fake-slow" }).waitFor();
  await page.getByLabel("Message as user").fill("What happened to the lamp?");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Send Message" }).click();
  const running = await until("the running run", async () => (await runsOf(seeded.threadId)).find((r) => r.status === "running"));

  await page.reload();
  const finished = await until("the interrupted run", async () => (await runsOf(seeded.threadId)).find((r) => r.id === running.id && r.status === "failed"));
  assert.equal(finished.error_text, INTERRUPTED);
  assert.equal(finished.output_text, null);
  assert.deepEqual(await call("list_runs", { req: { status: "running", limit: 10, offset: 0 } }), []);
});

test("a failed list load shows its text until the same list loads again", async () => {
  await useProviders([{ id: "local-ollama", baseUrl: models.ollamaUrl, defaultModel: "fake-model", enabled: false }]);
  await page.route("**/__ipc/list_sessions_for_thread", (route) => route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("database is locked") }));
  await page.goto(`${harness.url}/lab/${seeded.projectId}/${seeded.threadId}`);
  const failure = page.getByRole("alert").filter({ hasText: "Could not load sessions: database is locked" });
  await failure.waitFor();
  // A later turn reloads the sessions; while they still fail, the text stays.
  const composer = page.getByLabel("Message as user");
  await composer.fill("First note");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Send Message" }).click();
  await until("the first note in the conversation", () => page.getByTestId("lab-message").filter({ hasText: "First note" }).count());
  assert.equal(await failure.count(), 1);

  await page.unroute("**/__ipc/list_sessions_for_thread");
  await composer.fill("Second note");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Send Message" }).click();
  await failure.waitFor({ state: "detached" });
  assert.deepEqual(page.problems.filter((p) => !p.includes("Failed to load resource")), []);
});
