// A memory proposal's whole road from the page through the bridge to the real backend: create,
// review, apply (which makes a saved memory item) and revert, on a temporary data directory.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/browser.mjs";

let harness;
let browser;

before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await harness?.stop();
});

test("create, review, apply and revert a saved-memory proposal", async () => {
  const page = await browser.newPage();
  await page.goto(harness.url + "/");
  const steps = await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    const rejection = (promise) => promise.then(() => "resolved", (text) => text);
    await invoke("create_capsule", { path: "memory.db", passphrase: "memory pass" });
    const payload = {
      kind: "message_answer_memory_proposal",
      memory_item: { type: "preference", scope: "global", key: "tone", value: "Short answers", tags: "chat-answer,needs-review" },
    };
    const id = await invoke("create_memory_proposal", {
      req: { proposal_type: "saved_memory", target_scope: "global", payload_json: JSON.stringify(payload) },
    });
    const early = await rejection(invoke("apply_memory_proposal", { proposalId: id, req: { actor: "user" } }));
    const reviewed = await invoke("review_memory_proposal", { proposalId: id, req: { status: "accepted", actor: "user" } });
    const applied = await invoke("apply_memory_proposal", { proposalId: id, req: { actor: "user" } });
    const items = await invoke("list_saved_memory_items", { req: { status: "active" } });
    const reverted = await invoke("revert_memory_proposal", { proposalId: id, req: { actor: "user" } });
    const again = await rejection(invoke("revert_memory_proposal", { proposalId: id, req: {} }));
    const [proposal] = await invoke("list_memory_proposals", { req: {} });
    const actions = await invoke("list_memory_proposal_actions", { proposalId: id });
    const decisions = await invoke("list_saved_memory_decisions", { req: { item_id: items[0].id } });
    return { id, early, reviewed, applied, items, reverted, again, proposal, actions, decisions };
  });

  assert.equal(steps.id, 1);
  assert.equal(steps.early, "ERR_INVALID_STATE: saved memory proposals must be accepted before apply");
  assert.equal(steps.reviewed, null);
  assert.equal(steps.applied, null);
  assert.deepEqual(
    steps.items.map((i) => [i.key, i.value, i.source_kind, i.source_id, i.tags, i.status]),
    [["tone", "Short answers", "memory_proposal", 1, "chat-answer,needs-review", "active"]],
  );
  assert.equal(steps.reverted, null);
  assert.equal(steps.again, "ERR_INVALID_STATE: only applied proposals can be reverted");
  assert.equal(steps.proposal.status, "accepted");
  assert.deepEqual(
    steps.actions.map((a) => a.action),
    ["revert_apply", "apply", "review:accepted", "create"],
  );
  const revertData = JSON.parse(steps.actions[0].data_json);
  assert.equal(revertData.apply_action_id, steps.actions[1].id);
  assert.equal(revertData.restored_state.status, "accepted");
  assert.deepEqual(steps.decisions.map((d) => d.action), ["created_from_proposal"]);
  assert.deepEqual(page.problems, []);
  await page.close();
});
