// The memory and knowledge pages against the real backend with their reads held back or failed on the way to
// the harness: nothing claims "none" before a list has answered or under a failed load, a failed first load
// offers Retry, a dialog shows the failure of its own attempt, the proposal inbox opens with the status its link
// names, and the context-pack numbers keep what was typed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let page;
let seeded;

const call = (name, args) => session.call(name, args);

const memoryPayload = (key, value) =>
  JSON.stringify({ kind: "manual_proposal", memory_item: { type: "preference", scope: "global", key, value, tags: null } });

before(async () => {
  session = await startPageSession();
  ({ harness, page } = session);
  page.setDefaultTimeout(10000);
  await page.goto(harness.url + "/");
  await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "memory-faults.db", passphrase: "memory pass" });
    await invoke("create_capsule_entry", { name: "Memory faults", path: "memory-faults.db" });
  });
  const project = await call("create_project", { name: "Orchard" });
  const thread = await call("create_manual_thread", { projectId: project.id, title: "Pruning" });
  const message = await call("append_message_to_thread", { threadId: thread.id, role: "user", content: "Prune apple trees in late winter." });
  await call("create_saved_memory_item", { req: { type: "rule", scope: "global", key: "pruning", value: "Late winter" } });
  const proposalId = await call("create_memory_proposal", {
    req: { proposal_type: "saved_memory", target_scope: "global", payload_json: memoryPayload("mulch", "Mulch in spring") },
  });
  seeded = { projectId: project.id, threadId: thread.id, messageId: message.id, proposalId };
});

after(async () => {
  await session?.stop();
});

/** Holds every request for `command` until `release()`; `held` counts the requests that arrived. */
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

/** Every request for `command` is refused with `text` until the returned function is called. */
async function failCommand(command, text = "database is locked") {
  const pattern = `**/__ipc/${command}`;
  const handler = (route) => route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify(text) });
  await page.route(pattern, handler);
  return () => page.unroute(pattern, handler);
}

async function until(condition, what) {
  const deadline = Date.now() + 10000;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const region = (name) => page.getByRole("region", { name });

test("the Workbench claims no empty memory or inbox while its reads run or after they failed, and Retry loads them", async () => {
  const health = await holdCommand("get_memory_health");
  await page.goto(harness.url + "/");
  await until(() => health.held >= 1, "the health read");
  await region("Current Memory").getByText("Loading...").waitFor();
  assert.equal(await page.getByText("No active saved memory yet").count(), 0);
  assert.equal(await page.getByText("No pending proposals").count(), 0);
  await health.release();
  await region("Current Memory").getByText("pruning").waitFor();
  await region("Proposal Inbox").getByText("saved_memory").waitFor();

  const restore = await failCommand("get_memory_health");
  await page.reload();
  const banner = page.getByRole("alert").filter({ hasText: "database is locked" });
  await banner.waitFor();
  assert.equal(await page.getByText("No active saved memory yet").count(), 0);
  assert.equal(await page.getByText("No pending proposals").count(), 0);
  await restore();
  await banner.getByRole("button", { name: "Retry" }).click();
  await region("Current Memory").getByText("pruning").waitFor();
  await banner.waitFor({ state: "detached" });
});

test("Fragments shows the loading indicator, never 'No memory fragments', until its list answered; a failure offers Retry", async () => {
  const fragments = await holdCommand("list_memory_fragments");
  await page.goto(harness.url + "/fragments");
  await until(() => fragments.held >= 1, "the fragment list");
  await page.getByText("Loading fragments...").waitFor();
  assert.equal(await page.getByText("No memory fragments").count(), 0);
  await fragments.release();
  await page.getByText("No memory fragments").waitFor();

  const restore = await failCommand("list_memory_fragments");
  await page.reload();
  const banner = page.getByRole("alert").filter({ hasText: "Failed to load fragments." });
  await banner.waitFor();
  assert.equal(await page.getByText("No memory fragments").count(), 0);
  await restore();
  await banner.getByRole("button", { name: "Retry" }).click();
  await page.getByText("No memory fragments").waitFor();
  await banner.waitFor({ state: "detached" });
});

test("Saved Memory shows no counts after a failed first load; Retry shows them, one proposal in the singular", async () => {
  const restore = await failCommand("list_saved_memory_items");
  await page.goto(harness.url + "/memory");
  const banner = page.getByRole("alert").filter({ hasText: "database is locked" });
  await banner.waitFor();
  // The header's chips (the lifecycle strip has counts of its own).
  assert.equal(await page.getByText(/^\d+ deprecated$/).count(), 0);
  assert.equal(await page.getByText(/^\d+ conflicts?$/).count(), 0);
  await restore();
  await banner.getByRole("button", { name: "Retry" }).click();
  await page.getByText("0 deprecated", { exact: true }).waitFor();
  await page.getByText("1 pending proposal", { exact: true }).waitFor();
  await page.getByText("0 conflicts", { exact: true }).waitFor();
});

test("Saved Memory lists its items while the statistics are read; the detail says so, and a failure offers Retry", async () => {
  const stats = await holdCommand("get_memory_explainability_stats");
  await page.goto(harness.url + "/memory");
  const card = page.locator("[data-item-id]", { hasText: "pruning" });
  await card.waitFor();
  await until(() => stats.held >= 1, "the statistics read");
  await card.click();
  const detail = page.getByRole("region", { name: "Saved memory detail" });
  await detail.locator('div:has(> div > span:text-is("Observed memory behavior")) > button').click();
  await detail.getByText("Loading observed behavior...").waitFor();
  assert.equal(await detail.getByText("Considered", { exact: true }).count(), 0, "no count before the statistics answered");
  await stats.release();
  await detail.getByText("Considered", { exact: true }).waitFor();
  assert.equal(await detail.getByText("Loading observed behavior...").count(), 0);

  const restore = await failCommand("get_memory_explainability_stats");
  await page.reload();
  const banner = page.getByRole("alert").filter({ hasText: "database is locked" });
  await banner.waitFor();
  await page.locator("[data-item-id]", { hasText: "pruning" }).click();
  await detail.getByText("Observed behavior could not be loaded.").waitFor();
  assert.equal(await detail.getByText("Considered", { exact: true }).count(), 0);
  await restore();
  await banner.getByRole("button", { name: "Retry" }).click();
  await detail.getByText("Considered", { exact: true }).waitFor();
  await banner.waitFor({ state: "detached" });
});

test("the inbox opens with the status its link names, and after a failed first load claims no counts and offers Retry", async () => {
  const applied = await call("create_memory_proposal", {
    req: { proposal_type: "saved_memory", target_scope: "global", payload_json: memoryPayload("soil", "Loam") },
  });
  await call("review_memory_proposal", { proposalId: applied, req: { status: "accepted", actor: "user" } });
  await call("apply_memory_proposal", { proposalId: applied, req: { actor: "user" } });

  const asked = [];
  const listen = (request) => {
    if (request.url().endsWith("/__ipc/list_memory_proposals")) asked.push(JSON.parse(request.postData()).req);
  };
  page.on("request", listen);
  // The Workbench's "Review memory proposals" step links here with the pending ones.
  await page.goto(harness.url + "/proposals?status=pending");
  const queue = page.getByRole("region", { name: "Review queue" });
  await queue.getByRole("button", { name: "Expand" }).click();
  const statuses = queue.getByRole("group", { name: "Status filter" });
  await statuses.getByRole("button", { name: "pending", exact: true, pressed: true }).waitFor();
  await queue.getByLabel(`Select proposal #${seeded.proposalId}`, { exact: true }).waitFor();
  assert.equal(await queue.getByLabel(`Select proposal #${applied}`, { exact: true }).count(), 0);
  page.off("request", listen);
  // The list the document's head sends ahead is already the pending one, and no other is asked for.
  assert.ok(asked.length > 0 && asked.every((req) => req.status === "pending"), JSON.stringify(asked));

  const restore = await failCommand("list_memory_proposals");
  await page.goto(harness.url + "/proposals");
  const banner = page.getByRole("alert").filter({ hasText: "database is locked" });
  await banner.waitFor();
  const chip = (pattern) => page.locator("span.rounded-full", { hasText: pattern });
  assert.equal(await chip(/^\d+ (pending|accepted|applied)$/).count(), 0);
  await restore();
  await banner.getByRole("button", { name: "Retry" }).click();
  await chip(/^1 pending$/).waitFor();
  await chip(/^1 applied$/).waitFor();
  await queue.getByLabel(`Select proposal #${applied}`, { exact: true }).waitFor();
  await banner.waitFor({ state: "detached" });
});

test("Annotations says 'No annotations found' only after an answer, never under its load error", async () => {
  const restore = await failCommand("list_annotations_global");
  await page.goto(harness.url + "/annotations");
  const banner = page.getByRole("alert").filter({ hasText: "Failed to load annotations." });
  await banner.waitFor();
  assert.equal(await page.getByText("No annotations found").count(), 0);
  await restore();
  await banner.getByRole("button", { name: "Retry" }).click();
  await page.getByText("No annotations found").waitFor();
  await banner.waitFor({ state: "detached" });
});

test("the lifecycle strip says its first load failed and loads again on Retry", async () => {
  const restore = await failCommand("list_training_snapshots");
  await page.goto(harness.url + "/memory");
  const strip = page.getByRole("navigation", { name: "Model improvement lifecycle" }).locator("..");
  await strip.getByText("Workflow status could not be loaded.").waitFor();
  assert.equal(await strip.getByText("Loading workflow status...").count(), 0);
  await restore();
  await strip.getByRole("button", { name: "Retry workflow status" }).click();
  await strip.getByText(/^(Current focus|Recommended next):/).waitFor();
  assert.equal(await strip.getByText("Workflow status could not be loaded.").count(), 0);
});

// The frame reads the capsule status before it shows any page: Settings is reached by its link once the frame stands.
async function openSettingsByLink() {
  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Memory Workbench" }).waitFor();
  await page.getByRole("link", { name: "Settings" }).first().click();
}

test("Settings › Capsules claims no capsule state before its read answered, and shows a failed read as such", async () => {
  await openSettingsByLink();
  await page.getByRole("tab", { name: "Capsules" }).waitFor();
  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Memory Workbench" }).waitFor();
  const status = await holdCommand("get_capsule_status");
  await page.getByRole("link", { name: "Settings" }).first().click();
  await page.getByRole("tab", { name: "Capsules" }).click();
  await until(() => status.held >= 1, "the capsule status read");
  await page.getByText("Reading capsule status...").waitFor();
  assert.equal(await page.getByText("No capsule open.").count(), 0);
  await status.release();
  await page.getByText(/^Capsule open at .*memory-faults\.db/).waitFor();

  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Memory Workbench" }).waitFor();
  const restore = await failCommand("get_capsule_status");
  await page.getByRole("link", { name: "Settings" }).first().click();
  await page.getByRole("tab", { name: "Capsules" }).click();
  await page.getByRole("button", { name: "Retry" }).waitFor();
  assert.equal(await page.getByText("No capsule open.").count(), 0);
  await restore();
  await page.getByRole("button", { name: "Retry" }).click();
  await page.getByText(/^Capsule open at .*memory-faults\.db/).waitFor();
});

test("each Evidence Sets dialog shows the failure of its own attempt, and a dialog opened anew starts clean", async () => {
  const set = await call("create_curation", { name: "Pruning evidence", description: null });
  await page.goto(`${harness.url}/curations/${set.id}`);
  await page.getByRole("heading", { name: "Pruning evidence" }).waitFor();
  const sidebar = page.locator('aside[aria-label="Evidence Sets"]');

  const restoreDelete = await failCommand("delete_curation", "the set is in use");
  const row = sidebar.locator("li", { hasText: "Pruning evidence" });
  // The row's menu asks once ("Delete Evidence Set?"), the page once more with its own dialog.
  const openDelete = async () => {
    await row.hover();
    await row.getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const ask = page.getByRole("alertdialog", { name: "Delete Evidence Set?" });
    await ask.getByRole("button", { name: "Delete" }).click();
    await ask.waitFor({ state: "detached" });
  };
  await openDelete();
  let removal = page.getByRole("alertdialog", { name: "Delete Evidence Set", exact: true });
  await removal.getByRole("button", { name: "Delete" }).click();
  await removal.getByText("the set is in use").waitFor();
  await removal.getByRole("button", { name: "Cancel" }).click();
  await removal.waitFor({ state: "detached" });
  await restoreDelete();

  // The create dialog never shows the delete's failure; its own failure shows in it.
  const restoreCreate = await failCommand("create_curation", "disk is full");
  await sidebar.getByRole("button", { name: "New Evidence Set" }).click();
  const create = page.getByRole("dialog", { name: "Create Evidence Set" });
  await create.getByLabel("Name").waitFor();
  assert.equal(await create.getByText("the set is in use").count(), 0);
  await create.getByLabel("Name").fill("Second set");
  await create.getByRole("button", { name: "Create" }).click();
  await create.getByText("disk is full").waitFor();
  await create.getByRole("button", { name: "Cancel" }).click();
  await create.waitFor({ state: "detached" });
  await restoreCreate();

  // Opened again, the delete dialog starts without its earlier failure.
  await openDelete();
  removal = page.getByRole("alertdialog", { name: "Delete Evidence Set", exact: true });
  await removal.getByRole("button", { name: "Delete" }).waitFor();
  assert.equal(await removal.getByText("the set is in use").count(), 0);
  assert.equal(await removal.getByText("disk is full").count(), 0);
  await removal.getByRole("button", { name: "Cancel" }).click();
});

test("a failed Save Memory Fragment says so inside its dialog, which keeps what was typed", async () => {
  await page.goto(`${harness.url}/projects/${seeded.projectId}/${seeded.threadId}`);
  await page.getByTestId("thread-messages").getByText("Prune apple trees in late winter.").waitFor();
  const restore = await failCommand("create_memory_fragment");
  await page.getByRole("button", { name: `More options for message ${seeded.messageId}` }).click();
  await page.getByRole("menuitem", { name: "Save Fragment" }).click();
  const dialog = page.getByRole("dialog", { name: "Save Memory Fragment" });
  await dialog.getByLabel("Tags (optional)").fill("orchard");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.getByRole("alert").filter({ hasText: "Failed to save memory fragment." }).waitFor();
  assert.equal(await dialog.getByLabel("Tags (optional)").inputValue(), "orchard");
  await restore();
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
  const fragments = await call("list_memory_fragments", { projectId: null });
  assert.deepEqual(fragments.map((fragment) => fragment.tags), ["orchard"]);
});

test("a context-pack number keeps what was typed, is bounded only when left, and says its bounds", async () => {
  await page.goto(harness.url + "/settings");
  await page.getByRole("tab", { name: "Context Packs" }).click();
  const budget = page.getByLabel("Saved memory character budget");
  await budget.click();
  await budget.press("Control+a");
  await budget.pressSequentially("5000");
  assert.equal(await budget.inputValue(), "5000");
  const described = await budget.getAttribute("aria-describedby");
  assert.match(await page.locator(`[id="${described}"]`).textContent(), /^200 to 1,000,000$/);
  await page.getByRole("button", { name: "Save Settings" }).click();
  await page.getByText(/settings (were )?saved/i).first().waitFor();
  assert.equal(await budget.inputValue(), "5000");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quillmark:control-settings:v1")).contextPack.maxSavedMemoryChars);
  assert.equal(stored, 5000);

  await budget.fill("7");
  await page.getByLabel("Max saved memories").click();
  assert.equal(await budget.inputValue(), "200");
});
