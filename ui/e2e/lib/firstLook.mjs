// What the first-look browser tests share: one page session per file (optionally with the first capsule made
// through the first-run view), the themes and widths they look at, and the helpers that show a screen, let it
// settle, check its contrast and overflow, and take its screenshot into the build folder's screenshots/.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startPageSession } from "./pageSession.mjs";
import { contrastProblems, overflowProblems } from "./layout_checks.mjs";
import { until } from "./wait.mjs";

export const THEME_KEY = "quillnote-theme";
export const CONTROL_SETTINGS_KEY = "quillmark:control-settings:v1";
export const THEMES = ["dark", "light"];
export const WIDTHS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
export const SETTINGS_TABS = [
  "About / Data",
  "Capsules",
  "Model Providers",
  "Memory Policy",
  "Context Packs",
  "Export / DGX",
  "Local API",
  "Privacy",
  "Diagnostics",
];
export const LONG_NAME = "Quarterly research notes on distributed systems and their failure modes";
export const LONG_PATH = "quarterly_research_notes_on_distributed_systems_and_their_failure_modes_archive.db";
export const FIRST_PASSPHRASE = "first secret";

/**
 * Starts the file's session before its tests and stops it after them. With `firstCapsule`, the first capsule
 * (LONG_NAME in first.db) is made through the first-run view before any test, as a new user would.
 */
export function firstLookSession({ firstCapsule = false } = {}) {
  const look = { session: null, harness: null, page: null, shotDir: null };
  before(async () => {
    look.shotDir = screenshotDir();
    look.session = await startPageSession();
    ({ harness: look.harness, page: look.page } = look.session);
    if (firstCapsule) await createFirstCapsule(look);
  });
  after(async () => {
    await look.session?.stop();
  });
  return look;
}

/**
 * Creates the first capsule from the first-run view. Done once the view is gone and the page has written the
 * capsule's registry entry, so a test that goes on to another address does not cut that write short.
 */
export async function createFirstCapsule(look) {
  const { page } = look;
  await show(look, "/", { theme: "dark", ...WIDTHS[0] });
  const card = page.getByRole("region", { name: "Create A Capsule" });
  await card.getByLabel("Capsule name").fill(LONG_NAME);
  await card.getByLabel("Capsule file name").fill("first.db");
  await card.getByRole("button", { name: "Create Capsule" }).click();
  await passphrase(look, "Create Capsule", FIRST_PASSPHRASE, "Create Capsule");
  await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor({ state: "detached" });
  await until(
    async () => (await look.session.call("get_capsule_registry")).capsules.some((entry) => entry.name === LONG_NAME),
    "the first capsule's registry entry",
  );
}

/** Waits until fonts are in and no fade or transition is still running, so colours are the final ones. */
export async function settle({ page }) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
}

export async function show(look, path, { theme, width, height }) {
  const { page, harness } = look;
  await page.setViewportSize({ width, height });
  await page.goto(harness.url + path);
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [THEME_KEY, theme]);
  await page.reload();
  await page.waitForFunction(() => {
    const text = document.getElementById("root")?.innerText ?? "";
    return text.length > 0 && !text.includes("Loading capsules");
  });
  await settle(look);
}

/** A screenshot as tall as the main area's content, so what scrolls below the window is in the picture too. */
export async function shoot({ page, shotDir }, name, { theme, width }) {
  const viewport = page.viewportSize();
  const hidden = await page.evaluate(() => {
    const main = document.getElementById("main-content");
    return main ? main.scrollHeight - main.clientHeight : 0;
  });
  if (hidden > 0) await page.setViewportSize({ width: viewport.width, height: viewport.height + hidden });
  await page.screenshot({ path: join(shotDir, `${name}-${theme}-${width}.png`) });
  if (hidden > 0) await page.setViewportSize(viewport);
}

/**
 * Contrast and overflow of what is on screen now, added to `found` under the screen's label; a test looks at
 * every screen first and then reports everything it found at once.
 */
export async function checkScreen({ page }, found, label, overlay = null) {
  for (const problem of await page.evaluate(contrastProblems, overlay)) found.push(`${label}: contrast ${problem}`);
  for (const problem of await page.evaluate(overflowProblems)) found.push(`${label}: overflow ${problem}`);
}

export async function passphrase({ page }, dialogName, secret, confirm) {
  const dialog = page.getByRole("dialog", { name: dialogName });
  await dialog.getByLabel("Passphrase", { exact: true }).fill(secret);
  // Creating asks for the passphrase twice; opening asks once.
  if (confirm === "Create Capsule") await dialog.getByLabel("Confirm passphrase").fill(secret);
  await dialog.getByRole("button", { name: confirm }).click();
  return dialog;
}

/**
 * The layout, its narrow-window navigation and every Settings tab in one theme at both widths, with the
 * capsule open. Each theme's tour is a file of its own, so that no file runs long.
 */
export async function layoutTour(look, theme) {
  const { page } = look;
  const found = [];
  for (const size of WIDTHS) {
    const view = { theme, ...size };
    const where = `${theme} ${size.width}`;
    await show(look, "/", view);
    await checkScreen(look, found, `layout ${where}`);
    await shoot(look, "layout", view);
    if (size.width < 768) {
      await page.getByRole("button", { name: "Open navigation" }).click();
      await page.getByRole("button", { name: "Close navigation", exact: true }).waitFor();
      await settle(look);
      // The open navigation dims the page behind it.
      await checkScreen(look, found, `navigation ${where}`, "aside[aria-label='Main navigation']");
      await shoot(look, "layout-navigation", view);
    }

    await show(look, "/settings", view);
    for (const tab of SETTINGS_TABS) {
      await page.getByRole("tab", { name: tab }).click();
      await page.getByRole("heading", { level: 1, name: tab }).waitFor();
      await settle(look);
      await checkScreen(look, found, `Settings ${tab} ${where}`);
      // Native controls follow the theme's colour scheme, so the engine draws selects and spin buttons to match.
      const schemes = await page.evaluate(() =>
        [...document.querySelectorAll("input, select, textarea")].map((control) => getComputedStyle(control).colorScheme),
      );
      for (const scheme of new Set(schemes)) if (scheme !== theme) found.push(`Settings ${tab} ${where}: controls in ${scheme}`);
      const slug = tab.toLowerCase().replace(/[^a-z]+/g, "-");
      await shoot(look, `settings-${slug}`, view);
    }

    // The checklist's other looks: items to review once remote calls and direct DGX writes are allowed.
    await page.evaluate(
      ([key, value]) => localStorage.setItem(key, value),
      [CONTROL_SETTINGS_KEY, JSON.stringify({ privacy: { allowRemoteProviders: true, directDgxWriteEnabled: true } })],
    );
    await show(look, "/settings", view);
    await page.getByRole("tab", { name: "Diagnostics" }).click();
    await page.getByText("2 review item(s)").waitFor();
    await settle(look);
    await checkScreen(look, found, `Settings Diagnostics to review ${where}`);
    await shoot(look, "settings-diagnostics-review", view);
    await page.evaluate((key) => localStorage.removeItem(key), CONTROL_SETTINGS_KEY);
  }
  assert.deepEqual(found, []);
  assert.deepEqual(page.problems, []);
}
