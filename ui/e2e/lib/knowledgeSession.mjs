// What the knowledge browser tests share: one page session per file on a capsule made through the first-run
// view, holding two imported ChatGPT conversations (indexed on import); the harness call, the search box, and
// screenshots of a page in both themes with its contrast and overflow checked.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startPageSession } from "./pageSession.mjs";
import { contrastProblems, overflowProblems } from "./layout_checks.mjs";
import { conversation } from "./libraryFixtures.mjs";

/** Starts the file's session before its tests and stops it after them; its fields are set once it started. */
export function knowledgeSession() {
  const knowledge = { session: null, harness: null, page: null, call: null, shotDir: null, exportsDir: null };
  before(async () => {
    knowledge.shotDir = screenshotDir("knowledge");
    knowledge.exportsDir = mkdtempSync(join(tmpdir(), "qm-knowledge-"));
    knowledge.session = await startPageSession();
    ({ harness: knowledge.harness, page: knowledge.page, call: knowledge.call } = knowledge.session);
    const { page, harness } = knowledge;

    // A capsule made through onboarding, so the page's frame knows it as the active one.
    await page.goto(harness.url + "/");
    await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor();
    const card = page.getByRole("region", { name: "Create A Capsule" });
    await card.getByLabel("Capsule name").fill("Knowledge");
    await card.getByRole("button", { name: "Create Capsule" }).click();
    const dialog = page.getByRole("dialog", { name: "Create Capsule" });
    await dialog.getByLabel("Passphrase", { exact: true }).fill("knowledge secret");
    await dialog.getByLabel("Confirm passphrase").fill("knowledge secret");
    await dialog.getByRole("button", { name: "Create Capsule" }).click();
    await dialog.waitFor({ state: "detached" });

    const file = join(knowledge.exportsDir, "conversations.json");
    writeFileSync(
      file,
      JSON.stringify([
        conversation("Trip plans", 1700000000, ["Where to go?", "Lisbon in May. <b>Book</b> early <img src=x onerror=alert(1)>"]),
        conversation("Garden notes", 1710000000, ["When do tomatoes go out?", "After the frost, tomatoes go out.", "Thanks"]),
      ]),
    );
    await knowledge.call("import_ai_export", { provider: "chatgpt", path: file });
  });
  after(async () => {
    await knowledge.session?.stop();
    if (knowledge.exportsDir) rmSync(knowledge.exportsDir, { recursive: true, force: true });
  });
  return knowledge;
}

// The frame's own toggle cycles light, dark, system; it is pressed until it names the wanted theme, then the
// picture waits for a still page.
async function setTheme(page, theme) {
  const label = theme === "dark" ? "Dark" : "Light";
  const toggle = page.locator('button[title^="Current theme:"]');
  for (let i = 0; i < 3 && (await toggle.getAttribute("title")) !== `Current theme: ${label}`; i += 1) await toggle.click();
  assert.equal(await toggle.getAttribute("title"), `Current theme: ${label}`);
  await page.waitForFunction((name) => document.documentElement.classList.contains(name), theme);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
}

export async function shootBoth({ page, shotDir }, name) {
  for (const theme of ["light", "dark"]) {
    await setTheme(page, theme);
    await page.screenshot({ path: join(shotDir, `${name}-${theme}.png`), fullPage: true });
    const found = [
      ...(await page.evaluate(contrastProblems)).map((problem) => `contrast ${problem}`),
      ...(await page.evaluate(overflowProblems)).map((problem) => `overflow ${problem}`),
    ];
    assert.deepEqual(found, [], `${name} in the ${theme} theme`);
  }
  await setTheme(page, "light");
}

export async function search({ page }, query) {
  await page.getByLabel("Search query").fill(query);
  await page.getByRole("button", { name: "Search", exact: true }).click();
  await page.getByRole("button", { name: "Search", exact: true }).waitFor();
}
