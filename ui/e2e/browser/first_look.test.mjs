// What a new user meets, in both themes and at desktop and phone width: the passphrase dialog tells its own
// failures, every text reaches WCAG AA contrast, nothing runs off the screen, long names wrap between words,
// the checklist prints alone, and focus lands in the main area after the first capsule. Screenshots of each
// screen go to the build folder's screenshots/ for a person to look at.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startPageSession } from "../lib/pageSession.mjs";
import { contrastProblems, overflowProblems, wordsSplitAcrossLines } from "../lib/layout_checks.mjs";

const THEME_KEY = "quillnote-theme";
const CONTROL_SETTINGS_KEY = "quillmark:control-settings:v1";
const THEMES = ["dark", "light"];
const WIDTHS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];
const SETTINGS_TABS = [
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
const LONG_NAME = "Quarterly research notes on distributed systems and their failure modes";
const LONG_PATH = "quarterly_research_notes_on_distributed_systems_and_their_failure_modes_archive.db";

let session;
let harness;
let page;
let shotDir;

before(async () => {
  shotDir = screenshotDir();
  session = await startPageSession();
  ({ harness, page } = session);
});

after(async () => {
  await session?.stop();
});

/** Waits until fonts are in and no fade or transition is still running, so colours are the final ones. */
async function settle() {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
}

async function show(path, { theme, width, height }) {
  await page.setViewportSize({ width, height });
  await page.goto(harness.url + path);
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [THEME_KEY, theme]);
  await page.reload();
  await page.waitForFunction(() => {
    const text = document.getElementById("root")?.innerText ?? "";
    return text.length > 0 && !text.includes("Loading capsules");
  });
  await settle();
}

/** A screenshot as tall as the main area's content, so what scrolls below the window is in the picture too. */
async function shoot(name, { theme, width }) {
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
async function checkScreen(found, label, overlay = null) {
  for (const problem of await page.evaluate(contrastProblems, overlay)) found.push(`${label}: contrast ${problem}`);
  for (const problem of await page.evaluate(overflowProblems)) found.push(`${label}: overflow ${problem}`);
}

async function passphrase(dialogName, secret, confirm) {
  const dialog = page.getByRole("dialog", { name: dialogName });
  await dialog.getByLabel("Passphrase").fill(secret);
  await dialog.getByRole("button", { name: confirm }).click();
  return dialog;
}

test("the first-run view in both themes and widths, with the file-name rule told inside the prompt", async () => {
  const found = [];
  for (const theme of THEMES) {
    for (const size of WIDTHS) {
      const view = { theme, ...size };
      await show("/", view);
      await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor();
      await checkScreen(found, `onboarding ${theme} ${size.width}`);
      await shoot("onboarding", view);

      const card = page.getByRole("region", { name: "Create A Capsule" });
      await card.getByLabel("Capsule file name").fill("nested/notes.db");
      await card.getByRole("button", { name: "Create Capsule" }).click();
      const dialog = await passphrase("Create Capsule", "pw", "Create Capsule");
      await dialog
        .getByRole("alert")
        .filter({ hasText: "Capsule path must be a filename inside the app data directory." })
        .waitFor();
      await settle();
      await checkScreen(found, `file-name rule ${theme} ${size.width}`);
      await shoot("onboarding-prompt-error", view);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
  }
  assert.deepEqual(found, []);
});

test("creating the first capsule from the first-run view puts focus in the main area", async () => {
  await show("/", { theme: "dark", ...WIDTHS[0] });
  const card = page.getByRole("region", { name: "Create A Capsule" });
  await card.getByLabel("Capsule name").fill(LONG_NAME);
  await card.getByLabel("Capsule file name").fill("first.db");
  await card.getByRole("button", { name: "Create Capsule" }).click();
  await passphrase("Create Capsule", "first secret", "Create Capsule");
  await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.id === "main-content");
});

for (const theme of THEMES) {
  test(`the layout, its narrow-window navigation and every Settings tab in the ${theme} theme at both widths`, async () => {
    const found = [];
    for (const size of WIDTHS) {
      const view = { theme, ...size };
      const where = `${theme} ${size.width}`;
      await show("/", view);
      await checkScreen(found, `layout ${where}`);
      await shoot("layout", view);
      if (size.width < 768) {
        await page.getByRole("button", { name: "Open navigation" }).click();
        await page.getByRole("button", { name: "Close navigation", exact: true }).waitFor();
        await settle();
        // The open navigation dims the page behind it.
        await checkScreen(found, `navigation ${where}`, "aside[aria-label='Main navigation']");
        await shoot("layout-navigation", view);
      }

      await show("/settings", view);
      for (const tab of SETTINGS_TABS) {
        await page.getByRole("tab", { name: tab }).click();
        await page.getByRole("heading", { level: 1, name: tab }).waitFor();
        await settle();
        await checkScreen(found, `Settings ${tab} ${where}`);
        // Native controls follow the theme's colour scheme, so the engine draws selects and spin buttons to match.
        const schemes = await page.evaluate(() =>
          [...document.querySelectorAll("input, select, textarea")].map((control) => getComputedStyle(control).colorScheme),
        );
        for (const scheme of new Set(schemes)) if (scheme !== theme) found.push(`Settings ${tab} ${where}: controls in ${scheme}`);
        const slug = tab.toLowerCase().replace(/[^a-z]+/g, "-");
        await shoot(`settings-${slug}`, view);
      }

      // The checklist's other looks: items to review once remote calls and direct DGX writes are allowed.
      await page.evaluate(
        ([key, value]) => localStorage.setItem(key, value),
        [CONTROL_SETTINGS_KEY, JSON.stringify({ privacy: { allowRemoteProviders: true, directDgxWriteEnabled: true } })],
      );
      await show("/settings", view);
      await page.getByRole("tab", { name: "Diagnostics" }).click();
      await page.getByText("2 review item(s)").waitFor();
      await settle();
      await checkScreen(found, `Settings Diagnostics to review ${where}`);
      await shoot("settings-diagnostics-review", view);
      await page.evaluate((key) => localStorage.removeItem(key), CONTROL_SETTINGS_KEY);
    }
    assert.deepEqual(found, []);
    assert.deepEqual(page.problems, []);
  });
}

test("a wrong passphrase and a taken logical path are told inside the passphrase dialog", async () => {
  await show("/settings", { theme: "dark", ...WIDTHS[0] });
  await page.getByRole("tab", { name: "Capsules" }).click();
  await page.getByLabel("Capsule name", { exact: true }).fill("Second");
  await page.getByLabel("Capsule logical filename").fill(LONG_PATH);
  await page.getByRole("button", { name: "Create capsule" }).click();
  const created = await passphrase("Create Capsule", "second secret", "Create Capsule");
  await created.waitFor({ state: "detached" });

  await page.getByRole("listitem", { name: LONG_NAME }).getByRole("button", { name: "Unlock" }).click();
  const unlock = await passphrase(`Open ${LONG_NAME}`, "wrong", "Open Capsule");
  await unlock.getByRole("alert").filter({ hasText: "Incorrect passphrase" }).waitFor();
  assert.equal(await unlock.getByRole("alert").innerText(), "Incorrect passphrase");
  assert.equal(await unlock.getByLabel("Passphrase").inputValue(), "");
  await settle();
  await shoot("unlock-wrong-passphrase", { theme: "dark", width: 1280 });
  // A second try starts without the old failure; the right passphrase closes the dialog.
  await passphrase(`Open ${LONG_NAME}`, "first secret", "Open Capsule");
  await unlock.waitFor({ state: "detached" });

  await page.getByLabel("Capsule name", { exact: true }).fill("Third");
  await page.getByLabel("Capsule logical filename").fill("first.db");
  await page.getByRole("button", { name: "Create capsule" }).click();
  const taken = await passphrase("Create Capsule", "third secret", "Create Capsule");
  await taken
    .getByRole("alert")
    .filter({ hasText: "A capsule with this logical path is already registered." })
    .waitFor();
  await taken.getByRole("button", { name: "Cancel" }).click();
  await taken.waitFor({ state: "detached" });
  // Reopened, the dialog starts clean.
  await page.getByRole("button", { name: "Create capsule" }).click();
  const fresh = page.getByRole("dialog", { name: "Create Capsule" });
  await fresh.getByLabel("Passphrase").waitFor();
  assert.equal(await fresh.getByRole("alert").count(), 0);
  await fresh.getByRole("button", { name: "Cancel" }).click();
});

test("long names wrap between words at phone width; a long path stays inside every card", async () => {
  const found = [];
  for (const theme of THEMES) {
    const view = { theme, ...WIDTHS[1] };
    await show("/settings", view);
    await page.getByRole("tab", { name: "Capsules" }).click();
    const entry = page.getByRole("listitem", { name: LONG_NAME });
    await entry.waitFor();
    await settle();
    const name = entry.getByText(LONG_NAME, { exact: true });
    for (const word of await name.evaluate(wordsSplitAcrossLines)) found.push(`${theme}: name broken inside "${word}"`);
    await checkScreen(found, `long names ${theme}`);
    await shoot("settings-long-names", view);

    // The capsule with the long file name open: its path shows in the Diagnostics cards.
    const second = page.getByRole("listitem", { name: "Second" });
    if ((await second.getByText("Unlocked").count()) === 0) {
      await second.getByRole("button", { name: "Unlock" }).click();
      const dialog = await passphrase("Open Second", "second secret", "Open Capsule");
      await dialog.waitFor({ state: "detached" });
    }
    // Settings reads the open capsule's status when it opens.
    await show("/settings", view);
    await page.getByRole("tab", { name: "Diagnostics" }).click();
    await page.getByText(LONG_PATH, { exact: false }).first().waitFor();
    await settle();
    await checkScreen(found, `long path in Diagnostics ${theme}`);
    await shoot("settings-diagnostics-long-path", view);
  }
  assert.deepEqual(found, []);
});

test("\"Print Checklist\" prints the sharing checklist alone and whole", async () => {
  await show("/settings", { theme: "dark", width: 1280, height: 500 });
  await page.getByRole("tab", { name: "Diagnostics" }).click();
  const checklist = page.getByRole("region", { name: "Prepare For Sharing" });
  await checklist.waitFor();
  const items = await checklist.getByRole("listitem").allInnerTexts();
  assert.equal(items.length, 8);

  await page.emulateMedia({ media: "print" });
  try {
    await settle();
    const printed = await page.evaluate(() => {
      const region = document.querySelector("[data-print-region]");
      const inside = (element) => region.contains(element) || element.contains(region);
      // Text anywhere outside the checklist that would still be drawn.
      const outside = [];
      for (const element of document.body.querySelectorAll("*")) {
        if (inside(element) || !element.checkVisibility()) continue;
        const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.data.trim() !== "");
        if (own) outside.push(element.textContent.trim().slice(0, 60));
      }
      // Any ancestor that still clips (a scroll box or a fixed height) would cut the checklist to one page.
      const clipping = [];
      for (let element = region.parentElement; element; element = element.parentElement) {
        const style = getComputedStyle(element);
        if (style.overflowY !== "visible" || element.clientHeight < region.offsetHeight)
          clipping.push(`${element.tagName.toLowerCase()}#${element.id} ${style.overflowY} ${element.clientHeight}`);
      }
      const rect = region.getBoundingClientRect();
      return {
        outside,
        clipping,
        regionHeight: rect.height,
        documentHeight: document.documentElement.scrollHeight,
        buttons: [...region.querySelectorAll("button")].filter((button) => button.checkVisibility()).length,
        text: region.innerText,
      };
    });
    assert.deepEqual(printed.outside, []);
    assert.deepEqual(printed.clipping, []);
    assert.ok(printed.documentHeight >= printed.regionHeight, "the printed document is shorter than the checklist");
    assert.equal(printed.buttons, 0);
    for (const item of items) {
      const label = item.split("\n")[0];
      assert.ok(printed.text.includes(label), `"${label}" is missing from the print`);
    }
    // The print itself, for a person to look at: as a picture of the print layout, and as a PDF of several pages.
    await page.screenshot({ path: join(shotDir, "print-checklist.png"), fullPage: true });
    await page.pdf({ path: join(shotDir, "print-checklist.pdf"), format: "A5" });
  } finally {
    await page.emulateMedia({ media: null });
  }
});
