// The passphrase dialog and the capsule list as a new user meets them, with the first capsule made: a wrong
// passphrase and a taken logical path are told inside the dialog, long names wrap between words and a long path
// stays inside its card at phone width, and the sharing checklist prints alone. Screenshots go to the build
// folder's screenshots/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { wordsSplitAcrossLines } from "../lib/layout_checks.mjs";
import {
  FIRST_PASSPHRASE,
  LONG_NAME,
  LONG_PATH,
  THEMES,
  WIDTHS,
  checkScreen,
  passphrase,
  settle,
  shoot,
  show,
  firstLookSession,
} from "../lib/firstLook.mjs";

const look = firstLookSession({ firstCapsule: true });

test("a wrong passphrase and a taken logical path are told inside the passphrase dialog", async () => {
  const { page } = look;
  await show(look, "/settings", { theme: "dark", ...WIDTHS[0] });
  await page.getByRole("tab", { name: "Capsules" }).click();
  await page.getByLabel("Capsule name", { exact: true }).fill("Second");
  await page.getByLabel("Capsule logical filename").fill(LONG_PATH);
  await page.getByRole("button", { name: "Create capsule" }).click();
  const created = await passphrase(look, "Create Capsule", "second secret", "Create Capsule");
  await created.waitFor({ state: "detached" });

  await page.getByRole("listitem", { name: LONG_NAME }).getByRole("button", { name: "Unlock" }).click();
  const unlock = await passphrase(look, `Open ${LONG_NAME}`, "wrong", "Open Capsule");
  await unlock.getByRole("alert").filter({ hasText: "Incorrect passphrase" }).waitFor();
  assert.equal(await unlock.getByRole("alert").innerText(), "Incorrect passphrase");
  assert.equal(await unlock.getByLabel("Passphrase", { exact: true }).inputValue(), "");
  await settle(look);
  await shoot(look, "unlock-wrong-passphrase", { theme: "dark", width: 1280 });
  // A second try starts without the old failure; the right passphrase closes the dialog.
  await passphrase(look, `Open ${LONG_NAME}`, FIRST_PASSPHRASE, "Open Capsule");
  await unlock.waitFor({ state: "detached" });

  await page.getByLabel("Capsule name", { exact: true }).fill("Third");
  await page.getByLabel("Capsule logical filename").fill("first.db");
  await page.getByRole("button", { name: "Create capsule" }).click();
  const taken = await passphrase(look, "Create Capsule", "third secret", "Create Capsule");
  await taken
    .getByRole("alert")
    .filter({ hasText: "A capsule with this logical path is already registered." })
    .waitFor();
  await taken.getByRole("button", { name: "Cancel" }).click();
  await taken.waitFor({ state: "detached" });
  // Reopened, the dialog starts clean.
  await page.getByRole("button", { name: "Create capsule" }).click();
  const fresh = page.getByRole("dialog", { name: "Create Capsule" });
  await fresh.getByLabel("Passphrase", { exact: true }).waitFor();
  assert.equal(await fresh.getByRole("alert").count(), 0);
  await fresh.getByRole("button", { name: "Cancel" }).click();
});

test("long names wrap between words at phone width; a long path stays inside every card", async () => {
  const { page } = look;
  const found = [];
  for (const theme of THEMES) {
    const view = { theme, ...WIDTHS[1] };
    await show(look, "/settings", view);
    await page.getByRole("tab", { name: "Capsules" }).click();
    const entry = page.getByRole("listitem", { name: LONG_NAME });
    await entry.waitFor();
    await settle(look);
    const name = entry.getByText(LONG_NAME, { exact: true });
    for (const word of await name.evaluate(wordsSplitAcrossLines)) found.push(`${theme}: name broken inside "${word}"`);
    await checkScreen(look, found, `long names ${theme}`);
    await shoot(look, "settings-long-names", view);

    // The capsule with the long file name open: its path shows in the Diagnostics cards.
    const second = page.getByRole("listitem", { name: "Second" });
    if ((await second.getByText("Unlocked").count()) === 0) {
      await second.getByRole("button", { name: "Unlock" }).click();
      const dialog = await passphrase(look, "Open Second", "second secret", "Open Capsule");
      await dialog.waitFor({ state: "detached" });
    }
    // Settings reads the open capsule's status when it opens.
    await show(look, "/settings", view);
    await page.getByRole("tab", { name: "Diagnostics" }).click();
    await page.getByText(LONG_PATH, { exact: false }).first().waitFor();
    await settle(look);
    await checkScreen(look, found, `long path in Diagnostics ${theme}`);
    await shoot(look, "settings-diagnostics-long-path", view);
  }
  assert.deepEqual(found, []);
});

test("\"Print Checklist\" prints the sharing checklist alone and whole", async () => {
  const { page } = look;
  await show(look, "/settings", { theme: "dark", width: 1280, height: 500 });
  await page.getByRole("tab", { name: "Diagnostics" }).click();
  const checklist = page.getByRole("region", { name: "Prepare For Sharing" });
  await checklist.waitFor();
  const items = await checklist.getByRole("listitem").allInnerTexts();
  assert.equal(items.length, 8);

  await page.emulateMedia({ media: "print" });
  try {
    await settle(look);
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
    await page.screenshot({ path: join(look.shotDir, "print-checklist.png"), fullPage: true });
    await page.pdf({ path: join(look.shotDir, "print-checklist.pdf"), format: "A5" });
  } finally {
    await page.emulateMedia({ media: null });
  }
});
