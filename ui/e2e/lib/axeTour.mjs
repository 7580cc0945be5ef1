// axe-core over every page, or every Settings tab and main dialog, of one theme, on a real capsule holding a
// little of everything (an imported source, a project with a conversation, proposals, a saved item, a run): any
// serious or critical violation fails the test, listed with its rule, its elements and what axe says is wrong.
// One half of the tour and one theme a file, so each stays well within the per-file time side by side.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { startPageSession } from "./pageSession.mjs";
import { SETTINGS_TABS, THEME_KEY, settle } from "./firstLook.mjs";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const BLOCKING = new Set(["serious", "critical"]);
// Rules axe ranks moderate that a page must pass all the same: a screen reader user moves by headings.
const PAGE_RULES = new Set(["heading-order", "page-has-heading-one"]);

let session;
let page;
let project;
let thread;
let library;
let libraryThread;

// The capsule's setup and teardown, in the calling test file.
function axeCapsule() {
  before(async () => {
    session = await startPageSession();
    ({ page } = session);
    const { path } = await session.call("create_capsule", { path: "axe.db", passphrase: "axe pass" });
    await session.call("create_capsule_entry", { name: "Axe", path: "axe.db" });
    project = await session.call("create_project", { name: "Garden" });
    thread = await session.call("create_manual_thread", { projectId: project.id, title: "Tomatoes" });
    execFileSync("sqlite3", [
      path,
      `INSERT INTO projects (name, created_at, origin) VALUES ('Harbour archive', '2026-01-01T00:00:00Z', 'chatgpt');
       INSERT INTO threads (project_id, title, origin, created_at)
         SELECT id, 'Logbook', 'chatgpt', '2026-01-01T00:00:00Z' FROM projects WHERE origin = 'chatgpt';
       INSERT INTO sessions (thread_id, started_at, title, kind) VALUES (${thread.id}, '2026-01-01T00:00:00Z', NULL, 'chat');
       INSERT INTO messages (session_id, role, content, created_at)
         SELECT id, 'user', 'Which bed suits tomatoes?', '2026-01-01T00:00:01Z' FROM sessions WHERE thread_id = ${thread.id};
       INSERT INTO messages (session_id, role, content, created_at)
         SELECT id, 'assistant', 'Raised beds drain **well**.', '2026-01-01T00:00:02Z' FROM sessions WHERE thread_id = ${thread.id};`,
    ]);
    await session.call("rebuild_fulltext_index", {});
    library = (await session.call("list_projects")).find((listed) => listed.origin === "chatgpt");
    [libraryThread] = await session.call("list_threads", { projectId: library.id });
    const saved = { kind: "message_answer_memory_proposal", memory_item: { type: "preference", scope: "global", key: "beds", value: "Raised beds." } };
    await session.call("create_memory_proposal", { req: { proposal_type: "saved_memory", target_scope: "global", payload_json: JSON.stringify(saved) } });
    await session.call("create_memory_proposal", {
      req: { proposal_type: "summary", target_scope: "thread", payload_json: JSON.stringify({ target_name: "Tomatoes", target_id: thread.id }) },
    });
    const [message] = await session.call("get_thread_messages", { threadId: thread.id });
    await session.call("create_annotation", { targetType: "message", targetId: message.id, title: "Bed note", note: "Check drainage.", tags: "garden" });
    await session.call("create_memory_fragment", { projectId: project.id, threadId: thread.id, messageId: message.id, title: "Frost rule", tags: "garden" });
    await session.call("create_saved_memory_item", {
      req: { type: "preference", scope: "global", key: "units", value: "Metric units.", confidence: 0.8, source_kind: "manual" },
    });
  });

  after(async () => {
    await session?.stop();
  });
}

/** Registers, in the calling test file, the test of every page in `theme`. */
export function axePages(theme) {
  axeCapsule();
  test(`no serious or critical axe violation on any page in the ${theme} theme`, async () => {
    const found = [];
    for (const [label, path] of routes()) {
      await open(path, theme);
      found.push(...(await violations(`${label} (${theme})`, { page: true })));
    }
    assert.deepEqual(found, [], `axe found:\n${found.join("\n")}`);
    assert.deepEqual(page.problems, []);
  });
}

/** Registers, in the calling test file, the test of every Settings tab, main dialog and a result list in `theme`. */
export function axeDialogs(theme) {
  axeCapsule();
  test(`no serious or critical axe violation on any Settings tab, main dialog or result list in the ${theme} theme`, async () => {
    const found = [];
    await open("/settings", theme);
    for (const tab of SETTINGS_TABS) {
      await page.getByRole("tab", { name: tab }).click();
      found.push(...(await violations(`Settings › ${tab} (${theme})`, { page: true })));
    }
    for (const dialog of dialogs()) {
      await open(dialog.path, theme);
      await dialog.open();
      await page.locator('[role="dialog"], [role="alertdialog"]').first().waitFor();
      found.push(...(await violations(`${dialog.label} dialog (${theme})`)));
    }
    // A search with hits and a proposal chosen show their result lists.
    await open("/search", theme);
    await page.getByLabel("Search query").fill("tomatoes");
    await page.keyboard.press("Enter");
    await page.locator('ul[aria-label="Search results"] > li').first().waitFor();
    found.push(...(await violations(`Search results (${theme})`)));
    assert.deepEqual(found, [], `axe found:\n${found.join("\n")}`);
    assert.deepEqual(page.problems, []);
  });
}

/** The serious and critical violations on the page as it is now, one line each. */
async function violations(label, { page: wholePage = false } = {}) {
  await settle({ page });
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      nodes: violation.nodes.map((node) => `${node.target.join(" ")} (${node.failureSummary?.replaceAll("\n", " ")})`),
    }));
  });
  return found
    .filter((violation) => BLOCKING.has(violation.impact) || (wholePage && PAGE_RULES.has(violation.id)))
    .map((violation) => `${label}: ${violation.impact} ${violation.id}: ${violation.help}\n    ${violation.nodes.slice(0, 4).join("\n    ")}`);
}

async function open(path, theme) {
  await page.goto(session.harness.url + path);
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [THEME_KEY, theme]);
  await page.reload();
  await page.waitForFunction(() => {
    const text = document.getElementById("main-content")?.innerText ?? "";
    return text.length > 0 && !/Loading\b/.test(text);
  });
}

const routes = () => [
  ["Workbench", "/"],
  ["Library", "/library"],
  ["Library thread", `/library/${library.id}/${libraryThread.id}`],
  ["Projects", "/projects"],
  ["Projects thread", `/projects/${project.id}/${thread.id}`],
  ["Search", "/search"],
  ["Lab", "/lab"],
  ["Lab thread", `/lab/${project.id}/${thread.id}`],
  ["Evidence Sets", "/curations"],
  ["Annotations", "/annotations"],
  ["Fragments", "/fragments"],
  ["Proposals", "/proposals"],
  ["Saved Memory", "/memory"],
  ["Evals", "/evals"],
  ["Dataset", "/dataset"],
  ["Training", "/training"],
];

// The dialogs people meet most, each opened from its page: how to open it and the dialog's accessible name.
const dialogs = () => [
  {
    label: "Create Proposal",
    path: "/proposals",
    open: () => page.getByRole("button", { name: "Create", exact: true }).click(),
  },
  {
    label: "Confirm Apply Proposal",
    path: "/proposals",
    open: async () => {
      await page.locator("[data-proposal-id] [data-roving-key]").first().click();
      await page.getByRole("button", { name: "Apply", exact: true }).click();
    },
  },
  {
    label: "Create Project",
    path: "/projects",
    open: () => page.getByRole("button", { name: "New Project" }).click(),
  },
  {
    label: "Rename Thread",
    path: `/projects/${project.id}/${thread.id}`,
    open: async () => {
      await page.locator('aside[aria-label="Threads"] button[aria-label="Actions"]').first().click();
      await page.getByRole("menuitem", { name: "Rename" }).click();
    },
  },
  {
    label: "Open capsule passphrase",
    path: "/settings",
    open: async () => {
      await page.getByRole("tab", { name: "Capsules" }).click();
      await page.getByRole("button", { name: /^(Reopen|Unlock)$/ }).first().click();
    },
  },
];

