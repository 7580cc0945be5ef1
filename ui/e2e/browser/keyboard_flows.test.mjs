// The main flows from the keyboard alone, on a real capsule through the harness: a proposal chosen, accepted and
// applied with focus going on to the next proposal; the Library's 300-thread list as one tab stop whose last row's
// "⋯" menu runs an entry and gives focus back; a search hit opened with focus on the opened message and the number
// of hits announced; a Lab send through its preview with focus back in the composer and the answer announced; a
// wrong passphrase announced once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startPageSession } from "../lib/pageSession.mjs";
import { OK_PREFIX } from "../lib/fakeModels.mjs";

const THREADS = 300;
const STATEMENT = "Prefers raised beds for tomatoes.";

let session;
let page;
let threadIds;
let lastTitle;
let proposalIds;

before(async () => {
  session = await startPageSession({ models: true });
  ({ page } = session);
  const { path } = await session.call("create_capsule", { path: "keyboard.db", passphrase: "keyboard pass" });
  await session.call("create_capsule_entry", { name: "Keyboard", path: "keyboard.db" });
  // An imported source of 300 threads (windowed in the Library), the first with a conversation to search.
  execFileSync("sqlite3", [
    path,
    `INSERT INTO projects (id, name, created_at, origin) VALUES (1, 'Harbour archive', '2026-01-01T00:00:00Z', 'chatgpt');
     WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${THREADS})
     INSERT INTO threads (project_id, title, origin, created_at)
       SELECT 1, 'Logbook ' || x, 'chatgpt', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || x || ' minutes') FROM n;
     INSERT INTO sessions (id, thread_id, started_at, title, kind) VALUES (1, 1, '2026-01-01T00:00:00Z', NULL, 'chat');
     INSERT INTO messages (id, session_id, role, content, created_at) VALUES
       (1, 1, 'user', 'Which bed suits tomatoes?', '2026-01-01T00:00:01Z'),
       (2, 1, 'assistant', 'Raised beds drain well for tomatoes.', '2026-01-01T00:00:02Z');`,
  ]);
  await session.call("rebuild_fulltext_index", {});
  const threads = await session.call("list_threads", { projectId: 1 });
  threadIds = threads.map((thread) => thread.id);
  lastTitle = threads.at(-1).title;
  assert.equal(threadIds.length, THREADS);
  proposalIds = [];
  for (const name of ["north bed", "south bed"]) {
    proposalIds.push(
      await session.call("create_memory_proposal", {
        req: { proposal_type: "summary", target_scope: "thread", payload_json: JSON.stringify({ target_name: name, target_id: 1 }) },
      }),
    );
  }
  const saved = { kind: "message_answer_memory_proposal", memory_item: { type: "preference", scope: "global", key: "beds", value: STATEMENT } };
  proposalIds.push(
    await session.call("create_memory_proposal", {
      req: { proposal_type: "saved_memory", target_scope: "global", payload_json: JSON.stringify(saved) },
    }),
  );
});

after(async () => {
  await session?.stop();
});

const focused = () =>
  page.evaluate(() => {
    const element = document.activeElement;
    return {
      tag: element?.tagName ?? null,
      text: element?.textContent?.trim() ?? "",
      rowKey: element?.getAttribute("data-roving-key") ?? null,
      id: element?.id ?? "",
    };
  });

/** Presses Tab until the focused element matches `selector` (and holds `text`), at most `limit` times. */
async function tabTo(selector, { text = null, limit = 80 } = {}) {
  for (let presses = 1; presses <= limit; presses++) {
    await page.keyboard.press("Tab");
    const reached = await page.evaluate(
      ([wanted, words]) => {
        const element = document.activeElement;
        return (element?.matches(wanted) ?? false) && (words == null || element.textContent.includes(words));
      },
      [selector, text],
    );
    if (reached) return presses;
  }
  throw new Error(`Tab never reached ${selector} ${text ?? ""}`);
}

const focusMatches = (selector) => page.waitForFunction((wanted) => document.activeElement?.matches(wanted) ?? false, selector);

test("a proposal is chosen, accepted and applied from the keyboard alone; focus goes on to the next proposal", async () => {
  await page.goto(session.harness.url + "/proposals");
  const [first, second, savedId] = proposalIds;
  // Newest first: the saved memory proposal leads, and its card shows what it would store.
  const savedRow = page.locator(`[data-proposal-id="${savedId}"]`);
  await savedRow.getByText(STATEMENT).waitFor();

  // The whole queue is one tab stop; it is entered on its first row.
  await tabTo(`[data-proposal-id] [data-roving-key]`);
  assert.equal((await focused()).rowKey, String(savedId));
  await page.keyboard.press("End");
  assert.equal((await focused()).rowKey, String(first));
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused()).rowKey, String(second));
  // Tab reaches this row's own tick box and Preview and then leaves the list, never another row.
  const outsideRows = () => page.evaluate(() => document.activeElement?.closest("[data-proposal-id]") == null);
  await page.keyboard.press("Tab");
  assert.equal((await focused()).text, "Preview");
  await page.keyboard.press("Tab");
  assert.equal(await outsideRows(), true);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  assert.equal((await focused()).rowKey, String(second));
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), `Select proposal #${second}`);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await outsideRows(), true);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal((await focused()).rowKey, String(second));

  // Enter chooses; the detail's Accept is reached by Tab; after it focus is on the next proposal, not the body.
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: `Proposal #${second}` }).waitFor();
  await tabTo('section[aria-label="Proposal detail"] button', { text: "Accept" });
  await page.keyboard.press("Enter");
  await page.getByText(`Proposal #${second} accepted.`).waitFor();
  await focusMatches(`[data-roving-key="${first}"]`);

  // The saved memory proposal: the detail shows it readably, then accept and apply through the confirmation.
  await page.keyboard.press("Home");
  await page.keyboard.press("Enter");
  const detail = page.locator('section[aria-label="Proposal detail"]');
  await detail.getByRole("heading", { name: `Proposal #${savedId}` }).waitFor();
  await detail.getByText(STATEMENT, { exact: true }).waitFor();
  assert.equal(await detail.locator("details pre").isVisible(), false, "the payload's JSON is folded away");
  await tabTo('section[aria-label="Proposal detail"] button', { text: "Accept" });
  await page.keyboard.press("Enter");
  await page.getByText(`Proposal #${savedId} accepted.`).waitFor();
  await focusMatches(`[data-roving-key="${second}"]`);
  await page.keyboard.press("Home");
  await page.keyboard.press("Enter");
  await tabTo('section[aria-label="Proposal detail"] button', { text: "Apply" });
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Confirm Apply Proposal" });
  await dialog.waitFor();
  await tabTo('[role="dialog"] button', { text: "Apply Proposal", limit: 10 });
  await page.keyboard.press("Enter");
  await page.getByText(`Proposal #${savedId} applied to saved memory.`).waitFor();
  await dialog.waitFor({ state: "detached" });
  await focusMatches(`[data-roving-key="${second}"]`);

  const [proposal] = (await session.call("list_memory_proposals", { req: {} })).filter((listed) => listed.id === savedId);
  assert.equal(proposal.status, "applied");
  const items = await session.call("list_saved_memory_items", { req: { status: "active" } });
  assert.deepEqual(items.map((item) => item.value), [STATEMENT]);
  assert.deepEqual(page.problems, []);
});

test("the Library's windowed thread list is one tab stop; the last thread's menu runs Rename by keyboard", async () => {
  await page.goto(`${session.harness.url}/library/1`);
  const threads = 'aside[aria-label="Threads"]';
  await page.locator(`${threads} [data-roving-key="${threadIds[0]}"]`).waitFor();
  const mounted = await page.locator(`${threads} [data-roving-key]`).count();
  assert.ok(mounted < THREADS / 2, `${mounted} of ${THREADS} rows are in the page`);
  const tabStops = await page.evaluate((box) => document.querySelectorAll(`${box} li [tabindex="0"]`).length, threads);
  assert.equal(tabStops, 2, "the active row's button and its menu button");

  await tabTo(`${threads} [data-roving-key]`);
  assert.equal((await focused()).rowKey, String(threadIds[0]));
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused()).rowKey, String(threadIds[1]));
  // End reaches the last thread, far outside the window the list first drew; focus follows it into view.
  const last = threadIds.at(-1);
  await page.keyboard.press("End");
  await focusMatches(`[data-roving-key="${last}"]`);
  // The row focused before leaves the window as the list follows focus down (the selected first row stays).
  await page.locator(`${threads} [data-roving-key="${threadIds[1]}"]`).waitFor({ state: "detached" });
  await page.keyboard.press("Home");
  await focusMatches(`[data-roving-key="${threadIds[0]}"]`);
  await page.keyboard.press("End");
  await focusMatches(`[data-roving-key="${last}"]`);

  // The row's menu: Tab to its button, Enter opens it with focus on its first entry, arrows move, Escape returns.
  await page.keyboard.press("Tab");
  const trigger = page.locator(`${threads} li:has([data-roving-key="${last}"]) button[aria-label="Actions"]`);
  assert.equal(await trigger.evaluate((button) => button === document.activeElement), true);
  await page.keyboard.press("Enter");
  const menu = page.getByRole("menu", { name: "Actions" });
  await menu.waitFor();
  await focusMatches('[role="menu"] [role="menuitem"]');
  assert.equal((await focused()).text, "Rename");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await trigger.evaluate((button) => button === document.activeElement), true);

  // The menu is drawn above the list, so what lies at its entry's centre is that entry.
  await page.keyboard.press("ArrowDown");
  await menu.waitFor();
  await page.keyboard.press("End");
  await page.keyboard.press("Home");
  const onTop = await page.evaluate(() => {
    const entry = document.activeElement;
    const box = entry.getBoundingClientRect();
    return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === entry;
  });
  assert.equal(onTop, true);
  await page.keyboard.press("Enter");
  const rename = page.getByRole("alertdialog", { name: "Rename Thread" });
  await rename.waitFor();
  assert.equal(await rename.getByRole("textbox").inputValue(), lastTitle);
  await page.keyboard.press("Escape");
  await rename.waitFor({ state: "detached" });
  assert.equal(await trigger.evaluate((button) => button === document.activeElement), true, "focus is back on the menu's button");
  assert.deepEqual(page.problems, []);
});

test("opening a search hit focuses the opened message; the number of hits is announced", async () => {
  await page.goto(session.harness.url + "/search");
  const status = page.locator('p[role="status"][aria-live="polite"]');
  await page.getByLabel("Search query").fill("tomatoes");
  await page.keyboard.press("Enter");
  await status.filter({ hasText: /^\d+ results? for "tomatoes"$/ }).waitFor();
  const hits = await page.locator('ul[aria-label="Search results"] > li').count();
  assert.equal(await status.textContent(), `${hits} ${hits === 1 ? "result" : "results"} for "tomatoes"`);
  assert.ok(hits >= 2);

  await tabTo('ul[aria-label="Search results"] li button', { text: "Raised beds drain well" });
  await page.keyboard.press("Enter");
  await page.waitForURL(/\?msg=2$/);
  await focusMatches("#message-2");
  assert.deepEqual(page.problems, []);
});

test("a Lab send through the preview leaves focus in the composer and the answer is announced", async () => {
  const project = await session.call("create_project", { name: "Harbour notes" });
  const thread = await session.call("create_manual_thread", { projectId: project.id, title: "Lighthouse" });
  await page.evaluate((ollamaUrl) => {
    localStorage.setItem(
      "quillmark:model-providers:v1",
      JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: "fake-model", enabled: true }]),
    );
  }, session.models.ollamaUrl);
  await page.goto(`${session.harness.url}/lab/${project.id}/${thread.id}`);
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama / fake-model" }).waitFor();
  const announcement = page.getByTestId("lab-answer-announcement");
  assert.equal(await announcement.getAttribute("aria-live"), "polite");
  assert.equal(await announcement.textContent(), "");

  const composer = page.getByLabel("Message as user");
  await composer.focus();
  await page.keyboard.type("When was the lamp replaced?");
  await page.keyboard.press("Control+Enter");
  await page.getByTestId("prompt-preview").waitFor();
  await tabTo('[role="dialog"] button', { text: "Send Message", limit: 40 });
  await page.keyboard.press("Enter");
  await page.getByTestId("prompt-preview").waitFor({ state: "detached" });
  await page.locator('[data-testid="lab-message"][data-role="assistant"]', { hasText: OK_PREFIX }).waitFor();
  await announcement.filter({ hasText: `Answer received: ${OK_PREFIX}` }).waitFor();
  assert.equal(await composer.evaluate((field) => field === document.activeElement), true, "focus is back in the composer");
  assert.deepEqual(page.problems, []);
});

/** The alerts a screen reader is given: alert nodes of Chromium's accessibility tree, with their text. */
async function exposedAlerts() {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const texts = [];
    for (const node of nodes.filter((entry) => !entry.ignored && entry.role?.value === "alert" && entry.backendDOMNodeId)) {
      const { object } = await cdp.send("DOM.resolveNode", { backendNodeId: node.backendDOMNodeId });
      const { result } = await cdp.send("Runtime.callFunctionOn", {
        objectId: object.objectId,
        functionDeclaration: "function () { return this.textContent; }",
        returnByValue: true,
      });
      texts.push(result.value);
    }
    return texts;
  } finally {
    await cdp.detach();
  }
}

test("a wrong passphrase is announced once: the page behind the dialog is inert", async () => {
  await session.call("create_capsule", { path: "second.db", passphrase: "second pass" });
  await session.call("create_capsule_entry", { name: "Second", path: "second.db" });
  await page.goto(session.harness.url + "/settings");
  await page.getByRole("tab", { name: "Capsules" }).click();
  await page.getByRole("listitem", { name: "Keyboard" }).getByRole("button", { name: "Unlock" }).click();
  const dialog = page.getByRole("dialog", { name: "Open Keyboard" });
  await dialog.getByLabel("Passphrase", { exact: true }).fill("wrong");
  await dialog.getByRole("button", { name: "Open Capsule" }).click();
  await dialog.getByRole("alert").filter({ hasText: "Incorrect passphrase" }).waitFor();
  assert.equal(await page.evaluate(() => document.getElementById("root").inert), true);
  assert.deepEqual((await exposedAlerts()).filter((text) => text.includes("Incorrect passphrase")), ["Incorrect passphrase"]);

  // Closed, the page is whole again.
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.getElementById("root").inert), false);
  assert.deepEqual(page.problems, []);
});
