// The Lab at common window widths, against the real backend: at 1024, 1280 and 1440 px the chat controls sit
// side by side or wrap, never over each other, and nothing is cut at the right edge; at 900 px the chat has the
// width and the navigation is one tab away. Screenshots of each width in both themes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { overflowProblems } from "../lib/layout_checks.mjs";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";

const THEME_KEY = "quillnote-theme";

let session;
let harness;
let page;
let shotDir;
let labPath;

before(async () => {
  shotDir = screenshotDir();
  session = await startPageSession();
  ({ harness, page } = session);
  await page.goto(harness.url + "/");
  labPath = await page.evaluate(async () => {
    const invoke = (name, args) => window.__QUILLMARK_IPC__.invoke(name, args);
    await invoke("create_capsule", { path: "lab-layout.db", passphrase: "lab pass" });
    await invoke("create_capsule_entry", { name: "Lab layout", path: "lab-layout.db" });
    const project = await invoke("create_project", { name: "Harbour notes with a rather long project name" });
    const thread = await invoke("create_manual_thread", { projectId: project.id, title: "Lighthouse research and the keeper's logbook" });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "user", content: "The lighthouse keeper logged the storm at dawn." });
    await invoke("append_message_to_thread", { threadId: thread.id, role: "assistant", content: "The lamp was replaced in 1920." });
    localStorage.setItem("quillmark:model-providers:v1", JSON.stringify([{ id: "local-ollama", defaultModel: "a-model-with-a-long-name:latest", enabled: true }]));
    return `/lab/${project.id}/${thread.id}`;
  });
});

after(async () => {
  await session?.stop();
});

/** Fieldsets of the chat controls that overlap one another or stick out of the controls' box or the window. */
function controlProblems() {
  const box = document.querySelector("[data-testid='chat-controls']");
  if (box == null) return ["no chat controls"];
  const frame = box.getBoundingClientRect();
  const sets = [...box.querySelectorAll("fieldset")].map((set) => ({ name: set.querySelector("legend")?.textContent ?? "?", rect: set.getBoundingClientRect(), set }));
  const problems = [];
  for (let i = 0; i < sets.length; i += 1) {
    const a = sets[i];
    if (a.rect.right > frame.right + 1 || a.rect.left < frame.left - 1) problems.push(`${a.name} ${a.rect.left}–${a.rect.right} outside ${frame.left}–${frame.right}`);
    if (a.rect.right > document.documentElement.clientWidth + 1) problems.push(`${a.name} cut at the right edge`);
    for (const control of a.set.querySelectorAll("select, input, button")) {
      const rect = control.getBoundingClientRect();
      if (rect.right > a.rect.right + 1) problems.push(`${a.name}: a control ends at ${rect.right} past ${a.rect.right}`);
    }
    for (let j = i + 1; j < sets.length; j += 1) {
      const b = sets[j];
      const apart = a.rect.right <= b.rect.left + 1 || b.rect.right <= a.rect.left + 1 || a.rect.bottom <= b.rect.top + 1 || b.rect.bottom <= a.rect.top + 1;
      if (!apart) problems.push(`${a.name} overlaps ${b.name}`);
    }
  }
  return problems;
}

async function shoot(name) {
  for (const theme of ["light", "dark"]) {
    await page.evaluate(([key, value]) => {
      localStorage.setItem(key, value);
      document.documentElement.classList.remove("light", "dark");
      document.documentElement.classList.add(value);
    }, [THEME_KEY, theme]);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
    await page.screenshot({ path: join(shotDir, `lab-layout-${name}-${theme}.png`) });
  }
}

async function openLab(width) {
  await page.setViewportSize({ width, height: 800 });
  await page.goto(harness.url + labPath);
  await page.getByTestId("lab-message").first().waitFor();
  await page.getByTestId("target-label").filter({ hasText: "Local Ollama" }).waitFor();
}

for (const width of [1024, 1280, 1440]) {
  test(`at ${width} px the chat controls do not overlap and nothing is cut`, async () => {
    await openLab(width);
    assert.equal(await page.getByRole("navigation", { name: "Lab navigation" }).isVisible(), true, "the thread tree is shown beside the chat");
    await page.getByRole("button", { name: "Controls" }).click();
    await page.getByTestId("chat-controls").waitFor();
    assert.deepEqual(await page.evaluate(controlProblems), []);
    assert.deepEqual(await page.evaluate(overflowProblems), []);
    await shoot(`${width}`);
  });
}

test("at 900 px the chat takes the width and the navigation is a tab away", async () => {
  await openLab(900);
  const navigation = page.getByRole("navigation", { name: "Lab navigation" });
  assert.equal(await navigation.isVisible(), false);
  const work = await page.getByRole("region", { name: "Lab work area" }).boundingBox();
  const composer = await page.getByLabel("Message as user").boundingBox();
  assert.ok(work.width >= 560, `the chat column is ${work.width} px wide`);
  assert.ok(composer.width >= work.width / 2, `the composer is ${composer.width} px wide in ${work.width}`);
  await page.getByRole("button", { name: "Controls" }).click();
  assert.deepEqual(await page.evaluate(controlProblems), []);
  assert.deepEqual(await page.evaluate(overflowProblems), []);
  await shoot("900");
  await page.getByRole("tab", { name: "Navigate" }).click();
  await navigation.waitFor();
  await page.getByRole("tab", { name: "Chat & tools" }).click();
  await page.getByRole("region", { name: "Lab work area" }).waitFor();
  assert.deepEqual(page.problems.filter((p) => !p.includes("Failed to load resource")), []);
});
