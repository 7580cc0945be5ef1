// What a new user meets first, in both themes and at desktop and phone width: the first-run view tells the
// file-name rule inside its passphrase prompt with every text at WCAG AA contrast and nothing off the screen,
// and focus lands in the main area after the first capsule. The layout tours and the capsule dialogs are in
// first_look_tour_*.test.mjs and first_look_capsules.test.mjs. Screenshots of each screen go to the build
// folder's screenshots/ for a person to look at.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  THEMES,
  WIDTHS,
  checkScreen,
  createFirstCapsule,
  passphrase,
  settle,
  shoot,
  show,
  firstLookSession,
} from "../lib/firstLook.mjs";

const look = firstLookSession();

test("the first-run view in both themes and widths, with the file-name rule told inside the prompt", async () => {
  const { page } = look;
  const found = [];
  for (const theme of THEMES) {
    for (const size of WIDTHS) {
      const view = { theme, ...size };
      await show(look, "/", view);
      await page.getByRole("heading", { name: "Set Up Quillmark" }).waitFor();
      await checkScreen(look, found, `onboarding ${theme} ${size.width}`);
      await shoot(look, "onboarding", view);

      const card = page.getByRole("region", { name: "Create A Capsule" });
      await card.getByLabel("Capsule file name").fill("nested/notes.db");
      await card.getByRole("button", { name: "Create Capsule" }).click();
      const dialog = await passphrase(look, "Create Capsule", "pw", "Create Capsule");
      await dialog
        .getByRole("alert")
        .filter({ hasText: "Capsule path must be a filename inside the app data directory." })
        .waitFor();
      await settle(look);
      await checkScreen(look, found, `file-name rule ${theme} ${size.width}`);
      await shoot(look, "onboarding-prompt-error", view);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
  }
  assert.deepEqual(found, []);
});

test("creating the first capsule from the first-run view puts focus in the main area", async () => {
  const { page } = look;
  await createFirstCapsule(look);
  await page.waitForFunction(() => document.activeElement?.id === "main-content");
});
