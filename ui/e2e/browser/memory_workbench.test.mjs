// The Workbench against the real backend on a temporary capsule: the health counts, next step, inbox and
// conflicts after memory is seeded through the commands, the context preview beside the backend's own
// injection, the export dialog writing the bundle into a temporary folder, and the memory API switch.
// Screenshots of the Workbench in both themes go to the build folder's screenshots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";
import { contrastProblems, overflowProblems } from "../lib/layout_checks.mjs";

const THEME_KEY = "quillnote-theme";
const CONTROL_SETTINGS_KEY = "quillmark:control-settings:v1";
const API_PORT = 39217;

let session;
let harness;
let page;
let capsulePath;
let shotDir;
const exportDir = mkdtempSync(join(tmpdir(), "qm-workbench-export-"));

const call = (name, args) => session.call(name, args);

before(async () => {
  shotDir = screenshotDir();
  session = await startPageSession();
  ({ harness, page } = session);
  capsulePath = (await call("create_capsule", { path: "workbench.db", passphrase: "workbench pass" })).path;
  await call("create_capsule_entry", { name: "Workbench", path: "workbench.db" });
});

after(async () => {
  await session?.stop();
  rmSync(exportDir, { recursive: true, force: true });
});

async function settle() {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
}

/** Opens the Workbench in a theme and waits until its first load has landed. */
async function showWorkbench(theme = "dark") {
  await page.goto(harness.url + "/");
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [THEME_KEY, theme]);
  await page.reload();
  await page.getByRole("heading", { level: 1, name: "Memory Workbench" }).waitFor();
  await page.getByRole("button", { name: "Refresh", exact: true }).waitFor();
}

function countOf(caption) {
  return page.getByRole("region", { name: "Memory health" }).getByText(caption, { exact: true }).locator("xpath=following-sibling::p");
}

async function shoot(name) {
  const viewport = page.viewportSize();
  const hidden = await page.evaluate(() => {
    const main = document.getElementById("main-content");
    return main ? main.scrollHeight - main.clientHeight : 0;
  });
  if (hidden > 0) await page.setViewportSize({ width: viewport.width, height: viewport.height + hidden });
  await page.screenshot({ path: join(shotDir, name) });
  if (hidden > 0) await page.setViewportSize(viewport);
}

test("counts, next step, inbox, conflicts and the context preview after memory is seeded", async () => {
  // An empty capsule first: nothing held, the first memory is the next step.
  await showWorkbench("light");
  await page.getByText("Create the first saved memory").waitFor();
  await page.getByText("No active saved memory yet").waitFor();
  await page.getByText("No pending proposals").waitFor();

  const item = (key, value, extra = {}) => ({ type: "preference", scope: "global", key, value, pinned: false, ...extra });
  const first = await call("create_saved_memory_item", { req: item("tone", "Short answers") });
  const second = await call("create_saved_memory_item", { req: item("tone", "Longer answers with examples") });
  await call("create_saved_memory_item", { req: item("style", "<script>alert(1)</script> plain text", { pinned: true }) });
  // The policy deprecated the first "tone"; made active again behind its back (as an import does), the two
  // form a conflict that only the health reports.
  execFileSync("sqlite3", [capsulePath, `UPDATE saved_memory_items SET status = 'active' WHERE id = ${first}`]);
  const proposal = (n) => ({
    req: { proposal_type: "summary", target_scope: "global", payload_json: JSON.stringify({ kind: "manual_proposal", n }) },
  });
  const pendingA = await call("create_memory_proposal", proposal(1));
  await call("create_memory_proposal", proposal(2));
  const reviewed = await call("create_memory_proposal", proposal(3));
  await call("review_memory_proposal", { proposalId: reviewed, req: { status: "accepted", actor: "user" } });

  const found = [];
  for (const theme of ["dark", "light"]) {
    await showWorkbench(theme);
    await page.getByText("Resolve memory conflicts").waitFor();
    assert.equal(await countOf("Active").innerText(), "3");
    assert.equal(await countOf("Pending").innerText(), "2");
    assert.equal(await countOf("Deprecated").innerText(), "0");
    assert.equal(await countOf("Conflicts").innerText(), "1");
    assert.equal(await countOf("Needs Confirm").innerText(), "0");
    await page.getByText("1 conflict need a clear active source of truth.").waitFor();

    const conflicts = page.getByRole("region", { name: "Active Memory Conflicts" });
    await conflicts.getByText("global / tone").waitFor();
    const ids = [first, second].sort((a, b) => a - b);
    assert.match(await conflicts.innerText(), new RegExp(`Items: (${ids.join(", ")}|${[...ids].reverse().join(", ")})`));

    // Values are shown as text; the pinned item comes first, as the backend lists them.
    const current = page.getByRole("region", { name: "Current Memory" });
    assert.equal(await current.getByRole("listitem").count(), 3);
    assert.equal(await current.getByText("<script>alert(1)</script> plain text").count(), 1);
    assert.match(await current.getByRole("listitem").first().innerText(), /style/);
    const inbox = page.getByRole("region", { name: "Proposal Inbox" });
    assert.equal(await inbox.getByRole("listitem").count(), 2);

    await page.getByText(/ items · about \d+ tokens · /).waitFor();
    await settle();
    for (const problem of await page.evaluate(contrastProblems)) found.push(`${theme}: contrast ${problem}`);
    for (const problem of await page.evaluate(overflowProblems)) found.push(`${theme}: overflow ${problem}`);
    await shoot(`workbench-${theme}.png`);
  }
  assert.deepEqual(found, []);

  // The preview sends the typed query with the settings' limits; it shows what the backend composes for them.
  await page.evaluate(
    ([key, value]) => localStorage.setItem(key, value),
    [CONTROL_SETTINGS_KEY, JSON.stringify({ contextPack: { maxSavedMemories: 2, maxSavedMemoryChars: 4000 } })],
  );
  const preview = page.getByRole("region", { name: "Context Preview" });
  await preview.getByLabel("Preview query").fill("tone of answers");
  await preview.getByRole("button", { name: "Preview" }).click();
  const expected = await call("build_saved_memory_injection", {
    req: { query: "tone of answers", max_items: 2, max_chars: 4000 },
  });
  assert.equal(expected.selected_count, 2);
  const caps = expected.truncated ? "truncated" : "within caps";
  await preview.getByText(`2 items · about ${expected.token_estimate} tokens · ${caps}`).waitFor();
  assert.equal(await preview.getByLabel("Context preview payload").innerText(), expected.payload.trim());

  // The inbox follows the proposals: one reviewed away leaves one pending after a refresh.
  await call("review_memory_proposal", { proposalId: pendingA, req: { status: "rejected", actor: "user" } });
  await page.getByRole("button", { name: "Refresh", exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll("[aria-label='Proposal Inbox'] li").length === 1);
  assert.equal(await countOf("Pending").innerText(), "1");
});

test("the Create Proposal dialog shows the backend's refusal, then creates; the Workbench inbox shows it", async () => {
  await page.goto(harness.url + "/proposals");
  await page.getByRole("button", { name: "Create", exact: true }).first().click();
  const dialog = page.getByRole("dialog", { name: "Create Proposal" });
  await dialog.getByLabel("Type").selectOption("cluster");
  await dialog.getByLabel("Scope").selectOption("project");
  await dialog.getByLabel("Target Id").fill("42");
  // A run that does not exist: the backend refuses, and the dialog says so in the backend's words.
  await dialog.getByLabel("Source Run Id (optional)").fill("999");
  await dialog.getByLabel("Requested Actions (one per line)").fill("  cluster_topics \n\n link_threads ");
  await dialog.getByLabel("Notes (optional)").fill("from the dialog");
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  const refusal = await harness.call("create_memory_proposal", {
    req: { proposal_type: "cluster", source_run_id: 999, target_scope: "project", payload_json: "{}" },
  });
  assert.equal(refusal.status, 400);
  await dialog.getByRole("alert").filter({ hasText: refusal.body }).waitFor();
  assert.equal(await dialog.getByRole("alert").innerText(), refusal.body);
  assert.equal(await dialog.getByLabel("Notes (optional)").inputValue(), "from the dialog");

  await dialog.getByLabel("Source Run Id (optional)").fill("");
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  const [created] = await call("list_memory_proposals", { req: { proposal_type: "cluster" } });
  assert.equal(created.status, "pending");
  assert.equal(created.target_scope, "project");
  assert.equal(created.source_run_id, null);
  assert.deepEqual(JSON.parse(created.payload_json), {
    kind: "manual_proposal",
    requested_actions: ["cluster_topics", "link_threads"],
    target_scope: "project",
    target_id: 42,
    target_name: "",
    notes: "from the dialog",
  });

  await showWorkbench("dark");
  await page.waitForFunction(() => document.querySelectorAll("[aria-label='Proposal Inbox'] li").length === 2);
  assert.equal(await countOf("Pending").innerText(), "2");
  await page.getByRole("region", { name: "Proposal Inbox" }).getByText("cluster").waitFor();
});

test("the export dialog writes the four bundle files into the chosen folder", async () => {
  await page.evaluate((key) => localStorage.removeItem(key), CONTROL_SETTINGS_KEY);
  await showWorkbench("dark");
  await page.getByLabel("Export folder").fill(exportDir);
  await page.getByRole("button", { name: "Portable Export" }).click();
  const dialog = page.getByRole("dialog", { name: "Export Memory Bundle" });
  assert.equal(await dialog.getByLabel("Export directory").inputValue(), exportDir);

  // DGX is opt-in: its option blocks the export until direct write is enabled in Settings.
  await dialog.getByRole("radio", { name: /DGX/ }).check();
  await dialog.getByText("DGX export is opt-in. Enable direct DGX write in Privacy before using this profile.").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Export Bundle" }).isDisabled(), true);
  await dialog.getByRole("radio", { name: /Portable/ }).check();
  assert.equal(await dialog.getByLabel("Export directory").inputValue(), exportDir);

  await dialog.getByRole("button", { name: "Export Bundle" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByText(`Folder: ${exportDir}`).waitFor();
  assert.doesNotMatch(await page.getByText(/^Last export: /).innerText(), /None this session/);

  const files = ["quillnote-current-truth.md", "quillnote-memory-bundle.json", "quillnote-provenance.json", "quillnote-conflicts.json"];
  for (const file of files) assert.ok(existsSync(join(exportDir, file)), `${file} written`);
  const bundle = JSON.parse(readFileSync(join(exportDir, "quillnote-memory-bundle.json"), "utf8"));
  assert.equal(bundle.schema_version, "quillnote.memory_bundle.v1");
  assert.equal(bundle.profile, "portable");
  assert.deepEqual(bundle.saved_memory.map((row) => row.key).sort(), ["style", "tone", "tone"]);
  const conflicts = JSON.parse(readFileSync(join(exportDir, "quillnote-conflicts.json"), "utf8"));
  assert.deepEqual(conflicts.conflicts.map((c) => c.key), ["tone"]);
  assert.match(readFileSync(join(exportDir, "quillnote-current-truth.md"), "utf8"), /style/);
});

async function portIsFree(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

test("Start API serves the memory on the default port and Stop API ends it", async (t) => {
  // The Workbench always starts the API on the default port; another program holding it is no fault of ours.
  if (!(await portIsFree(API_PORT))) {
    t.skip(`port ${API_PORT} is taken here`);
    return;
  }
  await showWorkbench("dark");
  const sync = page.getByRole("region", { name: "Export and Sync" });
  await sync.getByText("Local API: disabled").waitFor();
  await sync.getByRole("button", { name: "Start API" }).click();
  await sync.getByText(`Local API: http://127.0.0.1:${API_PORT}`).waitFor();
  const health = await fetch(`http://127.0.0.1:${API_PORT}/health`);
  assert.equal(health.status, 200);
  assert.equal((await health.json()).memory.active_count, 3);
  assert.deepEqual((await call("get_local_memory_api_status", {})).enabled, true);

  await sync.getByRole("button", { name: "Stop API" }).click();
  await sync.getByText("Local API: disabled").waitFor();
  await sync.getByRole("button", { name: "Start API" }).waitFor();
  assert.deepEqual(await call("get_local_memory_api_status", {}), { enabled: false, url: null, port: null });
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(page.problems.filter((problem) => !problem.includes("Improve lifecycle")), []);
});
