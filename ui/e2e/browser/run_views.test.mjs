// The Lab's run views against the real backend (harness) and the fake Ollama: the timeline of a seeded run and
// the proposal made from it, the run drawer's replay without one memory judged "helpful" and counted in the
// explainability figures, and a Prompt Lab send and comparison opened in the comparison view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { OK_PREFIX } from "../lib/fakeModels.mjs";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";

const THEME_KEY = "quillnote-theme";

let session;
let harness;
let models;
let page;
let shotDir;

before(async () => {
  shotDir = screenshotDir();
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
});

after(async () => {
  await session?.stop();
});

const call = (name, args) => session.call(name, args);

async function eventually(read, accept, what) {
  const end = Date.now() + 20000;
  for (;;) {
    const value = await read();
    if (accept(value)) return value;
    if (Date.now() > end) throw new Error(`${what}: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

async function shoot(name) {
  for (const theme of ["light", "dark"]) {
    await page.evaluate(([key, value]) => {
      localStorage.setItem(key, value);
      // Without transitions, so the shot shows the theme itself rather than colours on their way to it.
      document.documentElement.classList.remove("light", "dark");
      document.documentElement.classList.add(value, "no-transition");
    }, [THEME_KEY, theme]);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(shotDir, `run-views-${name}-${theme}.png`) });
    await page.evaluate(() => document.documentElement.classList.remove("no-transition"));
  }
}

test("timeline, drawer replay and judgment, Prompt Lab send and comparison", async () => {
  await page.goto(harness.url + "/");
  // A run logged the way the Lab logs a chat turn, with the saved-memory snapshot of a real injection.
  const seeded = await page.evaluate(async (ollamaUrl) => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "views.db", passphrase: "views pass" });
    await invoke("create_capsule_entry", { name: "Views", path: "views.db" });
    const project = await invoke("create_project", { name: "Harbour notes" });
    const thread = await invoke("create_manual_thread", { projectId: project.id, title: "Lighthouse research" });
    const memoryId = await invoke("create_saved_memory_item", {
      req: { type: "preference", scope: "global", key: "answer_style", value: "Keep lighthouse answers short", confidence: 0.9 },
    });
    const injection = await invoke("build_saved_memory_injection", {
      req: { project_id: project.id, thread_id: thread.id, query: "lighthouse", max_items: 24, max_chars: 32000, include_cross_thread_memories: true },
    });
    const savedMemory = {
      payload: injection.payload,
      item_ids: injection.item_ids,
      selected_count: injection.selected_count,
      token_estimate: injection.token_estimate,
      total_chars: injection.total_chars,
      truncated: injection.truncated,
      max_items: injection.max_items,
      max_chars: injection.max_chars,
      considered_count: injection.considered_count,
      excluded_count: injection.excluded_count,
      activation_trace: injection.activation_trace,
    };
    const logged = await invoke("send_message_and_log_run", {
      req: {
        thread_id: thread.id,
        project_id: project.id,
        role: "user",
        content: "When was the lighthouse lamp replaced?",
        session_kind: "chat",
        session_title: "Chat Session",
        mode: "local",
        provider: "local-ollama",
        model: "fake-model",
        title: "Chat Run",
        request_json: JSON.stringify({ v: 1, kind: "chat", user_content: "When was the lighthouse lamp replaced?", promptlab: null, saved_memory: savedMemory }),
        finish_status: "running",
        log_message: "retrieval skipped memory_items=1",
      },
    });
    await invoke("finish_run", { runId: logged.run_id, req: { status: "succeeded", output_text: "In 1920, briefly.", duration_ms: 40 } });
    const proposalId = await invoke("create_memory_proposal", {
      req: { proposal_type: "summary", source_run_id: logged.run_id, target_scope: "thread", payload_json: JSON.stringify({ kind: "run_summary" }) },
    });
    localStorage.setItem(
      "quillmark:model-providers:v1",
      JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: "fake-model", enabled: true }]),
    );
    return { projectId: project.id, threadId: thread.id, memoryId, runId: logged.run_id, proposalId, selected: injection.selected_count };
  }, models.ollamaUrl);
  const { projectId, threadId, memoryId, runId, proposalId } = seeded;
  assert.equal(seeded.selected, 1, "the injection selected the one memory");

  await page.goto(`${harness.url}/lab/${projectId}/${threadId}`);
  const work = page.getByRole("region", { name: "Lab work area" });
  await page.getByTestId("lab-location").filter({ hasText: `Harbour notes / Lighthouse research` }).waitFor();

  // The timeline: the run and the proposal made from it.
  await work.locator("header").getByRole("button", { name: "Runs", exact: true }).click();
  await page.getByText("Thread Timeline").waitFor();
  const runRow = page.getByTestId("timeline-event").filter({ hasText: `Run #${runId}` });
  await runRow.filter({ hasText: "succeeded | fake-model" }).waitFor();
  await page.getByTestId("timeline-event").filter({ hasText: `Proposal #${proposalId}` }).filter({ hasText: `summary | pending | run ${runId}` }).waitFor();
  await page.getByPlaceholder("Search details...").fill("pending");
  await page.getByText("showing 1 / ", { exact: false }).waitFor();
  await shoot("timeline");
  await page.getByPlaceholder("Search details...").fill("");

  // The drawer: replay without the one memory, then judge it.
  await runRow.getByRole("button", { name: "Open Run Lineage" }).click();
  const drawer = page.getByRole("dialog", { name: "Chat Run" });
  await drawer.getByText("Status:").waitFor();
  await drawer.getByRole("tab", { name: "Memory (1)" }).click();
  const entry = drawer.getByTestId("trace-entry").filter({ hasText: `#${memoryId} · answer_style` });
  await entry.getByRole("button", { name: "Compare without this memory" }).click();
  const result = drawer.getByTestId("replay-result");
  await result.filter({ hasText: `Without memory #${memoryId}` }).waitFor();
  assert.match(await result.innerText(), new RegExp(OK_PREFIX));
  assert.match(await result.innerText(), /Vocabulary similarity \d+% · length change [\d,-]+ characters/);
  await shoot("drawer-replay");
  await result.getByRole("button", { name: "helpful", exact: true }).click();
  // The buttons are disabled while the judgment is on its way as well as once it is recorded, and the harness
  // may take the page's request after this test's next one: the count is read until it shows.
  await eventually(() => result.getByRole("button", { name: "helpful", exact: true }).isDisabled(), Boolean, "judgment sent");
  const counted = await eventually(
    async () => (await call("get_memory_explainability_stats")).find((s) => s.memory_id === memoryId),
    (found) => found?.helpful_count === 1,
    "the judgment counted",
  );
  assert.ok(counted.considered_count >= 2, "the original run and the replay both carry the memory's trace entry");

  // The replay: a memory_ablation group with the replayed run and a succeeded replay that removed the memory.
  const group = await call("get_run_group_for_run", { runId });
  assert.equal(group.group.group_type, "memory_ablation");
  assert.equal(group.items.length, 2);
  const replay = await call("get_run", { runId: group.items[1].run_id });
  assert.equal(replay.status, "succeeded");
  assert.equal(replay.title, `Memory ablation for run #${runId} (memory #${memoryId} removed)`);
  const replayDoc = JSON.parse(replay.request_json);
  assert.deepEqual(replayDoc.provenance.removed_memory, { id: memoryId, key: "answer_style", scope: "global" });
  assert.deepEqual(replayDoc.saved_memory.item_ids, []);
  await drawer.getByRole("button", { name: "Open paired comparison" }).click();
  await drawer.getByText(`(memory_ablation)`, { exact: false }).waitFor();
  assert.equal(await drawer.getByTestId("group-run").count(), 2);
  await page.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });

  // Prompt Lab: one send logged in a "Prompt Lab Session1" session, a template value with `$&` kept as typed.
  await work.locator("header").getByRole("button", { name: "Prompt Lab", exact: true }).click();
  const lab = page.getByTestId("prompt-lab");
  await lab.getByPlaceholder("Write in {{tone}} and format as {{format}}...").fill("Answer in a {{tone}} voice: {{tone}}");
  await lab.getByLabel("Variable value").first().fill("calm $& plain");
  await lab.getByPlaceholder("What do you want to achieve?").fill("Compare the lighthouse answers");
  await lab.getByRole("button", { name: "Send Prompt" }).click();
  const previewDialog = page.getByRole("dialog", { name: "Prompt Lab Context Preview" });
  await previewDialog.waitFor();
  await previewDialog.getByRole("button", { name: "Send Prompt" }).click();
  const sessions = await eventually(
    () => call("list_sessions_for_thread", { threadId }),
    (list) => list.some((s) => s.title === "Prompt Lab Session1"),
    "a Prompt Lab session",
  );
  assert.equal(sessions.find((s) => s.title === "Prompt Lab Session1").kind, "promptlab");
  const promptRun = (await call("list_runs", { req: { thread_id: threadId, limit: 100, offset: 0 } })).find((r) => r.title === "Prompt Lab Run");
  const promptDoc = JSON.parse(promptRun.request_json);
  assert.equal(promptDoc.kind, "promptlab");
  assert.ok(promptDoc.user_content.includes("[TEMPLATE]\nAnswer in a calm $& plain voice: calm $& plain"), promptDoc.user_content);

  // A comparison of the two start routes, opened in the comparison view.
  await lab.getByRole("tab", { name: "Compare" }).click();
  await lab.getByLabel("Enable model comparison").check();
  assert.equal(await lab.getByTestId("comparison-route").count(), 2);
  await shoot("prompt-lab-compare");
  await lab.getByRole("button", { name: "Send Prompt" }).click();
  await previewDialog.getByText("comparison: 2 routes").waitFor();
  await previewDialog.getByRole("button", { name: "Send Prompt" }).click();
  const comparisonDrawer = page.getByRole("dialog", { name: "Prompt Lab Comparison Run [A]" });
  await comparisonDrawer.waitFor();
  await page.keyboard.press("Escape");
  await comparisonDrawer.waitFor({ state: "detached" });
  const [listed] = await call("list_comparison_groups", { req: { project_id: null, thread_id: null, limit: 30, offset: 0 } });
  assert.equal(listed.item_count, 2);
  assert.equal(listed.queued_count, 2);
  await page.getByText(`Comparison Group #${listed.id}`).waitFor();
  const summary = page.getByTestId("comparison-summary");
  await summary.getByText("ok 0 / queued 2 / failed 0").waitFor();
  assert.equal(await page.getByTestId("comparison-run-card").count(), 2);
  await page.getByText("Outputs differ").waitFor();
  assert.equal(await page.getByTestId("diff-counter").innerText(), "0/0");
  await shoot("comparison");

  // A proposal prepared from a compared run carries the comparison in its payload.
  const firstCard = page.getByTestId("comparison-run-card").first();
  await firstCard.getByRole("button", { name: "Create proposal" }).click();
  const proposalDialog = page.getByRole("dialog", { name: "Create Proposal" });
  await proposalDialog.getByRole("button", { name: "Create", exact: true }).click();
  await page.getByText(/Created proposal #\d+\./).waitFor();
  const [created] = await call("list_memory_proposals", { req: { limit: 1, offset: 0 } });
  const payload = JSON.parse(created.payload_json);
  assert.equal(payload.kind, "comparison_run_proposal");
  assert.equal(payload.comparison_group_id, listed.id);
  assert.equal(created.source_run_id, payload.source_run_id);
  assert.deepEqual(page.problems, []);
});
