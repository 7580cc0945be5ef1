// The Proposals and Saved Memory pages on a real capsule through the harness: a proposal made in the dialog and
// one from a run go through accept, apply and revert; the applied item shows on Saved Memory with its decision
// log; a conflict between two active items is resolved with Keep; a bulk accept skips the proposal that is
// already accepted. Screenshots of both pages in both themes go to the build folder's screenshots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";

const THEME_KEY = "quillnote-theme";
let session;
let harness;
let shotDir;
let page;
let dbPath;

const call = (name, args) => session.call(name, args);

function seed(sql) {
  execFileSync("sqlite3", [dbPath, sql]);
}

before(async () => {
  shotDir = screenshotDir();
  session = await startPageSession();
  ({ harness, page } = session);
  dbPath = (await call("create_capsule", { path: "memory-pages.db", passphrase: "memory pages" })).path;
  await call("create_capsule_entry", { name: "Memory pages", path: "memory-pages.db" });
  // A run with two retrieval sources, the lineage of the run-made proposal.
  seed(
    `INSERT INTO projects (id, name, created_at, origin) VALUES (1, 'Garden', '2026-01-01T00:00:00+00:00', 'manual');
     INSERT INTO threads (id, project_id, title, origin, created_at) VALUES (1, 1, 'Tomatoes', 'manual', '2026-01-01T00:00:00+00:00');
     INSERT INTO sessions (id, thread_id, started_at, title, kind) VALUES (1, 1, '2026-01-01T00:00:00+00:00', NULL, 'chat');
     INSERT INTO messages (id, session_id, role, content, created_at) VALUES
       (1, 1, 'user', 'When to plant?', '2026-01-01T00:00:01+00:00'),
       (2, 1, 'assistant', 'After the frost.', '2026-01-01T00:00:02+00:00');`,
  );
  const pack = '[[CONTEXT_PACK]]\n{"source_count":2,"token_estimate":87,"selected_sources":[{},{}]}\n[[/CONTEXT_PACK]]';
  const runId = await call("create_run", {
    req: { mode: "chat", status: "succeeded", model: "tiny-model", context_pack: pack, retrieval_json: '{"hit_count":5,"mode":"lexical"}' },
  });
  await call("attach_run_sources", { runId, sources: [[1, 0.91234, 1], [2, 0.5, 2]] });
});

after(async () => {
  await session?.stop();
});

/** Both themes of one address, as tall as the main area's content so what scrolls below the window is in it. */
async function shoot(name, path, ready) {
  const viewport = page.viewportSize();
  for (const theme of ["light", "dark"]) {
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [THEME_KEY, theme]);
    await page.goto(harness.url + path);
    await page.getByText(/^(Recommended next|Current focus): /).waitFor();
    await ready();
    await page.evaluate(() => document.fonts.ready);
    const hidden = await page.evaluate(() => {
      const main = document.getElementById("main-content");
      return main ? main.scrollHeight - main.clientHeight : 0;
    });
    if (hidden > 0) await page.setViewportSize({ width: viewport.width, height: viewport.height + hidden });
    await page.screenshot({ path: join(shotDir, `${name}-${theme}.png`) });
    await page.setViewportSize(viewport);
  }
}

const detail = () => page.getByRole("region", { name: "Proposal detail" });
const notice = (text) => page.getByRole("status").filter({ hasText: text });

async function confirmIn(title, button) {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("button", { name: button, exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

test("a proposal from the dialog and one from a run: accept, apply, the saved item, revert, decision log", async () => {
  await page.goto(harness.url + "/proposals");
  await page.getByRole("heading", { name: "Proposal Inbox" }).waitFor();
  await page.getByText("No proposals yet").waitFor();
  const hint = page.getByText("Start by selecting a proposal, then use Accept/Reject/Apply.", { exact: false });
  await hint.waitFor();
  await page.getByRole("button", { name: "Dismiss" }).click();
  await hint.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("proposals_onboarding_hint_dismissed_v1")), "1");

  // A hand-made proposal through the Create Proposal dialog.
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Create Proposal" });
  await dialog.getByLabel("Target Id").fill("42");
  await dialog.getByLabel("Notes (optional)").fill("tidy the garden thread");
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await notice("Proposal #1 created successfully.").waitFor();
  await detail().getByRole("heading", { name: "Proposal #1" }).waitFor();
  await detail().getByRole("button", { name: "Accept" }).click();
  await notice("Proposal #1 accepted.").waitFor();
  await detail().getByRole("button", { name: "Apply", exact: true }).click();
  await page.getByText("Applying will mark this proposal as applied and record an audit action.").waitFor();
  await confirmIn("Confirm Apply Proposal", "Apply Proposal");
  await notice("Proposal #1 applied to saved memory.").waitFor();
  const stored = JSON.parse((await call("list_memory_proposals", { req: {} }))[0].payload_json);
  assert.equal(stored.kind, "manual_proposal");
  assert.equal(stored.target_id, 42);
  assert.deepEqual(stored.requested_actions, ["extract_summary", "normalize_metadata", "link_related_context"]);

  // A saved-memory proposal made by a run, with model-written text that must stay text.
  const payload = {
    kind: "message_answer_memory_proposal",
    target_name: "<b>Reply style</b>",
    memory_item: { type: "preference", scope: "global", key: "reply-style", value: "<img src=x onerror=alert(1)>Short answers" },
    requested_actions: ["review_answer_for_durable_memory", "edit_before_apply", "confirm_scope", "extra"],
  };
  await call("create_memory_proposal", {
    req: { proposal_type: "saved_memory", source_run_id: 1, target_scope: "global", payload_json: JSON.stringify(payload) },
  });
  await page.goto(harness.url + "/proposals?proposalId=2");
  await detail().getByRole("heading", { name: "Proposal #2" }).waitFor();
  await page.waitForURL((url) => !url.search.includes("proposalId"));
  await detail().getByText("run #1 | succeeded | tiny-model").waitFor();
  await detail().getByText("retrieval hits: 5 | context sources: 2").waitFor();
  await detail().getByText("retrieval mode: lexical | context token est: 87 | sources attached: 2").waitFor();
  await detail().getByText("#1 msg 1 0.9123 Garden / Tomatoes").waitFor();
  await detail().getByText("<b>Reply style</b>", { exact: true }).first().waitFor();
  assert.equal(await page.locator("img[src=x]").count(), 0);
  const apply = detail().getByRole("button", { name: "Apply", exact: true });
  assert.equal(await apply.isDisabled(), true);
  assert.equal(await apply.getAttribute("title"), "Accept saved memory proposals before applying them.");

  await detail().getByRole("button", { name: "Accept" }).click();
  await notice("Proposal #2 accepted.").waitFor();
  await apply.click();
  const confirm = page.getByRole("dialog", { name: "Confirm Apply Proposal" });
  await confirm.getByText("Applying will create a durable saved memory item", { exact: false }).waitFor();
  await confirm.getByText("requested actions: 4 [review_answer_for_durable_memory, edit_before_apply, confirm_scope, ...]").waitFor();
  await confirm.getByText("source run: 1 | run sources: 2 | context token est: 87").waitFor();
  await confirmIn("Confirm Apply Proposal", "Apply Proposal");
  await notice("Proposal #2 applied to saved memory.").waitFor();
  await detail().getByRole("button", { name: "Inspect Memory" }).waitFor();
  const trail = detail().getByRole("list", { name: "Audit trail" });
  await trail.getByText("apply", { exact: true }).waitFor();
  assert.deepEqual(await trail.locator("li > div > span:first-child").allInnerTexts(), ["apply", "review:accepted", "create"]);

  await page.getByRole("button", { name: "Open Memory" }).click();
  await page.waitForURL(/\/memory$/);
  const card = page.getByRole("list", { name: "Saved memory items" }).getByRole("button").filter({ hasText: "reply-style" });
  await card.getByText("<img src=x onerror=alert(1)>Short answers").waitFor();
  await card.click();
  const item = page.getByRole("region", { name: "Saved memory detail" });
  await item.getByRole("heading", { name: "Memory #1" }).waitFor();
  await item.getByRole("list", { name: "Decision log" }).getByText("created from proposal").waitFor();

  await page.goto(harness.url + "/proposals?proposalId=2");
  await detail().getByRole("button", { name: "Revert Apply" }).click();
  await page.getByText("Reverting will restore the proposal to its previous state before the latest apply action.").waitFor();
  await confirmIn("Confirm Revert Apply", "Revert Apply");
  await trail.getByText("revert_apply", { exact: true }).waitFor();
  await detail().getByText("accepted", { exact: true }).first().waitFor();

  // Reverting keeps the item; its decision log still tells where it came from.
  await page.goto(harness.url + "/memory?itemId=1");
  await item.getByRole("heading", { name: "Memory #1" }).waitFor();
  const log = item.getByRole("list", { name: "Decision log" });
  await log.getByText("Created from an accepted/applied memory proposal.").waitFor();
  await log.getByText('"proposal_id":2', { exact: false }).waitFor();
  assert.deepEqual(page.problems, []);
});

test("a conflict between two active items is resolved with Keep", async () => {
  const first = await call("create_saved_memory_item", { req: { type: "rule", scope: "global", key: "units", value: "Metric units" } });
  const second = await call("create_saved_memory_item", { req: { type: "rule", scope: "global", key: "units", value: "Imperial units" } });
  // The policy deprecated the first; writing it back as active outside the policy makes the conflict an import
  // of account memory could leave.
  seed(`UPDATE saved_memory_items SET status = 'active' WHERE id = ${first};`);

  await page.goto(harness.url + "/memory");
  await page.getByText("Choose the active memory to keep.", { exact: false }).waitFor();
  await page.getByRole("button", { name: "units (2)" }).waitFor();
  const keep = page.locator(`[data-conflict-item="${first}"]`);
  await keep.getByText("Metric units").waitFor();
  await page.locator(`[data-conflict-item="${second}"]`).getByText("Imperial units").waitFor();
  await keep.getByRole("button", { name: "Keep" }).click();
  await page.getByText(`Conflict resolved with memory #${first} as the active item.`).waitFor();
  await page.getByText("Choose the active memory to keep.", { exact: false }).waitFor({ state: "detached" });
  const items = await call("list_saved_memory_items", { req: { status: "active" } });
  assert.deepEqual(items.filter((entry) => entry.key === "units").map((entry) => entry.id), [first]);
  const health = await call("get_memory_health");
  assert.equal(health.conflict_count, 0);
  await page.getByRole("region", { name: "Saved memory detail" }).getByRole("heading", { name: `Memory #${first}` }).waitFor();

  await shoot("saved-memory", "/memory?itemId=1", () =>
    page.getByRole("region", { name: "Saved memory detail" }).getByRole("list", { name: "Decision log" }).waitFor(),
  );
  assert.deepEqual(page.problems, []);
});

test("a bulk accept skips the proposal that is already accepted", async () => {
  const ids = [];
  for (const name of ["north bed", "south bed", "greenhouse"]) {
    ids.push(
      await call("create_memory_proposal", {
        req: { proposal_type: "summary", target_scope: "thread", payload_json: JSON.stringify({ target_name: name, target_id: 1 }) },
      }),
    );
  }
  await call("review_memory_proposal", { proposalId: ids[2], req: { status: "accepted", actor: "user" } });

  await page.goto(harness.url + "/proposals");
  for (const id of ids) await page.getByRole("checkbox", { name: `Select proposal #${id}` }).check();
  await page.getByText("3 selected", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Bulk Accept" }).click();
  const dialog = page.getByRole("dialog", { name: "Confirm Bulk Accept" });
  await dialog.getByText("Selected proposals: 3").waitFor();
  await dialog.getByText("Actionable: 2 | skipped: 1").waitFor();
  await dialog.getByText(`#${ids[2]}: already accepted`).waitFor();
  await confirmIn("Confirm Bulk Accept", "Confirm");
  const result = notice("Accepted 2 proposal(s).");
  await result.waitFor();
  await result.getByText(`#${ids[2]}: already accepted`).waitFor();
  const listed = await call("list_memory_proposals", { req: {} });
  assert.deepEqual(
    ids.map((id) => listed.find((proposal) => proposal.id === id).status),
    ["accepted", "accepted", "accepted"],
  );
  const actions = await call("list_memory_proposal_actions", { proposalId: ids[0] });
  assert.equal(actions[0].notes, "accepted via bulk action");
  await page.getByText("3 selected", { exact: true }).waitFor({ state: "detached" });

  await shoot("proposals", "/proposals?proposalId=2", () => detail().getByText("run #1 | succeeded | tiny-model").waitFor());
  assert.deepEqual(page.problems, []);
});
