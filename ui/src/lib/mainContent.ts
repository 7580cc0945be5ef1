// The layout's main area, which takes focus whenever the view in it is replaced under the user's hands.
export const MAIN_CONTENT_ID = "main-content";

/** Moves focus to the main area; false when the layout is not on the page. */
export function focusMainContent(): boolean {
  const main = document.getElementById(MAIN_CONTENT_ID);
  if (!main) return false;
  main.focus();
  return true;
}
