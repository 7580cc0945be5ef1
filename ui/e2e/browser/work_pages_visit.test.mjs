// The Library and Projects pages as a new user meets them, against the real backend and the fake Ollama: Ask AI's
// answer is brought into view with Send in reach, "New Project" starts with its name selected, the import control
// says what it does, an imported thread without a title shows a marked placeholder while its stored title stays
// empty, both pages keep their selection when the user comes back within the visit, and a 1024×768 window gets
// the icon sidebar, uncut stat tiles and filter selects that show their words.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { OK_PREFIX } from "../lib/fakeModels.mjs";
import { conversation } from "../lib/libraryFixtures.mjs";
import { startPageSession } from "../lib/pageSession.mjs";

let session;
let harness;
let models;
let page;
let exportsDir;
let seeded;

const call = (name, args) => session.call(name, args);

before(async () => {
  session = await startPageSession({ models: true });
  ({ harness, models, page } = session);
  exportsDir = mkdtempSync(join(tmpdir(), "qm-work-visit-"));
  page.setDefaultTimeout(10000);
  await page.goto(harness.url + "/");
  await page.evaluate(async (ollamaUrl) => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "work-visit.db", passphrase: "work pass" });
    await invoke("create_capsule_entry", { name: "Work visit", path: "work-visit.db" });
    localStorage.setItem("quillmark:model-providers:v1", JSON.stringify([{ id: "local-ollama", baseUrl: ollamaUrl, defaultModel: "fake-ok", enabled: true }]));
  }, models.ollamaUrl);
  const file = join(exportsDir, "conversations.json");
  writeFileSync(
    file,
    JSON.stringify([
      conversation("", 1700000000, ["Which roses climb best on a north wall?", "Climbing roses such as Madame Alfred Carrière."]),
      conversation("Compost heap", 1710000000, ["How often should I turn it?", "Every few weeks."]),
    ]),
  );
  await call("import_ai_export", { provider: "chatgpt", path: file });
  const project = await call("create_project", { name: "Garden plans" });
  const thread = await call("create_manual_thread", { projectId: project.id, title: "Beds" });
  // A long thread: Ask AI's answer lands far below the top of the pane.
  for (let i = 1; i <= 40; i += 1) {
    await call("append_message_to_thread", { threadId: thread.id, role: i % 2 ? "user" : "assistant", content: `Bed note ${i}: ${"compost and mulch ".repeat(12)}` });
  }
  const other = await call("create_manual_thread", { projectId: project.id, title: "Paths" });
  // A dataset candidate of its own, so the Dataset page shows its filters whatever the earlier tests left.
  await call("create_saved_memory_item", {
    req: { type: "preference", scope: "global", key: "units", value: "Metric units.", confidence: 0.8, source_kind: "manual" },
  });
  seeded = { projectId: project.id, threadId: thread.id, otherThreadId: other.id };
});

after(async () => {
  await session?.stop();
  if (exportsDir) rmSync(exportsDir, { recursive: true, force: true });
});

const sidebar = (title) => page.locator(`aside[aria-label="${title}"]`);
const mainNav = () => page.getByRole("complementary", { name: "Main navigation" });

/** Whether the element's middle is on screen and is what a click there would reach. */
const reachable = (locator) =>
  locator.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const y = rect.top + Math.min(rect.height / 2, 12);
    if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return false;
    const found = document.elementFromPoint(x, y);
    return found === element || element.contains(found);
  });

test("Ask AI's answer is brought into view after a send, with Send still in reach", async () => {
  await page.goto(`${harness.url}/projects/${seeded.projectId}/${seeded.threadId}`);
  await page.getByTestId("thread-messages").getByText("Bed note 1:").waitFor();
  await page.getByRole("tab", { name: "Ask AI" }).click();
  await page.getByLabel("Ask AI prompt").fill("Which mulch for the beds?");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  const answer = page.getByTestId("thread-messages").getByText(`${OK_PREFIX}Which mulch for the beds?`);
  await answer.waitFor();
  await page.waitForFunction(() => {
    const pane = document.querySelector("[data-testid='thread-scroll']");
    const last = pane?.querySelector("[data-testid='thread-messages'] > :last-child");
    if (pane == null || last == null) return false;
    const paneBox = pane.getBoundingClientRect();
    const box = last.getBoundingClientRect();
    // The short answer is whole inside the pane.
    return box.top >= paneBox.top - 1 && box.bottom <= paneBox.bottom + 1;
  });
  assert.equal(await reachable(answer), true, "the answer is on screen");
  assert.equal(await reachable(page.getByRole("button", { name: "Send", exact: true })), true, "Send is on screen");
});

test("'New Project' starts with its name selected, so typing replaces it", async () => {
  await page.goto(harness.url + "/projects");
  await sidebar("Projects").getByRole("button", { name: "New Project" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Project" });
  const name = dialog.getByLabel("Project name");
  await page.waitForFunction(() => document.activeElement instanceof HTMLInputElement && document.activeElement.selectionEnd > 0);
  await page.keyboard.type("Research");
  assert.equal(await name.inputValue(), "Research");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("the import control says what it does, and an untitled import shows a marked placeholder while its title stays empty", async () => {
  await page.goto(harness.url + "/library");
  const importButton = sidebar("Library").getByRole("button", { name: "Import AI export" });
  assert.match(await importButton.innerText(), /Import/);
  await sidebar("Library").locator("li", { hasText: "ChatGPT import" }).click();
  const untitled = sidebar("Threads").locator("li").filter({ hasText: "(Untitled thread," });
  await untitled.waitFor();
  assert.equal(await untitled.locator(".italic").count(), 1, "the placeholder is marked as one");
  const [project] = (await call("list_projects")).filter((entry) => entry.origin === "chatgpt");
  const threads = await call("list_threads", { projectId: project.id });
  assert.deepEqual(threads.map((thread) => thread.title).sort(), ["", "Compost heap"]);

  // Opened, the thread is named by its first words; a rename starts from the stored (empty) title.
  await untitled.getByRole("button").first().click();
  await page.getByTestId("thread-title").filter({ hasText: "(Untitled: Which roses climb best on a north wall?)" }).waitFor();
  await untitled.hover();
  await untitled.getByRole("button", { name: "Actions" }).click();
  await page.getByRole("menuitem", { name: "Rename" }).click();
  const rename = page.getByRole("alertdialog", { name: "Rename Thread" });
  assert.equal(await rename.getByLabel("Thread name").inputValue(), "");
  await rename.getByRole("button", { name: "Cancel" }).click();
});

test("Projects and the Library keep their selection when the user comes back within the visit; a new start does not", async () => {
  await page.goto(`${harness.url}/projects/${seeded.projectId}/${seeded.otherThreadId}`);
  await page.getByTestId("thread-title").filter({ hasText: "Paths" }).waitFor();
  await mainNav().getByRole("link", { name: /Library/ }).click();
  await sidebar("Library").waitFor();
  const libraryAddress = new URL(page.url()).pathname;
  await mainNav().getByRole("link", { name: /Projects/ }).click();
  await page.getByTestId("thread-title").filter({ hasText: "Paths" }).waitFor();
  assert.equal(new URL(page.url()).pathname, `/projects/${seeded.projectId}/${seeded.otherThreadId}`);
  await mainNav().getByRole("link", { name: /Library/ }).click();
  await page.waitForURL((url) => url.pathname.startsWith(libraryAddress));

  await page.goto(harness.url + "/");
  await page.getByRole("heading", { name: "Memory Workbench" }).waitFor();
  assert.equal(await mainNav().getByRole("link", { name: /Projects/ }).getAttribute("href"), "/projects");
});

test("at 1024×768 the sidebar shows its icons, stat tiles and filter selects show their words", async () => {
  await page.setViewportSize({ width: 1024, height: 768 });
  try {
    await page.goto(`${harness.url}/projects/${seeded.projectId}/${seeded.threadId}`);
    await page.getByTestId("overview-tiles").waitFor();
    const navBox = await mainNav().boundingBox();
    assert.ok(navBox.width < 100, `the sidebar is ${navBox.width} px wide`);
    await mainNav().getByRole("button", { name: "Expand sidebar" }).waitFor();
    const cutTiles = await page.getByTestId("overview-tiles").evaluate((tiles) =>
      [...tiles.querySelectorAll(":scope > div > div:last-child")].filter((label) => label.scrollWidth > label.clientWidth + 1 || label.scrollHeight > label.clientHeight + 1).map((label) => label.textContent),
    );
    assert.deepEqual(cutTiles, []);

    // A select is cut when its chosen option's text is wider than the room inside it (padding and arrow aside).
    const cutSelects = () =>
      page.evaluate(() => {
        const canvas = document.createElement("canvas").getContext("2d");
        return [...document.querySelectorAll("main select")]
          .filter((select) => {
            const style = getComputedStyle(select);
            canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
            const text = select.options[select.selectedIndex]?.text ?? "";
            const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
            return canvas.measureText(text).width > room;
          })
          .map((select) => `${select.getAttribute("aria-label")}: ${select.options[select.selectedIndex]?.text}`);
      });
    // With the icon sidebar, and with the sidebar opened by the user.
    for (const [path, select] of [["/annotations", "Filter by target type"], ["/dataset", "Source filter"]]) {
      await page.goto(harness.url + path);
      await page.getByLabel(select).waitFor();
      assert.deepEqual(await cutSelects(), [], `${path} with the icon sidebar`);
      await mainNav().getByRole("button", { name: "Expand sidebar" }).click();
      await mainNav().getByRole("button", { name: "Collapse sidebar" }).waitFor();
      assert.deepEqual(await cutSelects(), [], `${path} with the sidebar open`);
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});
