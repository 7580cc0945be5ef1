// The layout, its narrow-window navigation and every Settings tab in the light theme at desktop and phone
// width, with the first capsule open: every text at WCAG AA contrast, nothing off the screen, native controls
// in the theme's colour scheme. Screenshots go to the build folder's screenshots/.
import { test } from "node:test";
import { layoutTour, firstLookSession } from "../lib/firstLook.mjs";

const look = firstLookSession({ firstCapsule: true });

test("the layout, its narrow-window navigation and every Settings tab in the light theme at both widths", async () => {
  await layoutTour(look, "light");
});
