import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import App from "./App";
import { capsuleStore } from "../capsule/capsuleStore";
import { restoreProviderKeys } from "../lib/providers";
import { preloadPageAt } from "./pageRoutes";
import { applyStoredTheme, THEME_STORAGE_KEY, ThemeProvider, type Theme } from "./theme";

const DEFAULT_THEME: Theme = "dark";

/**
 * The page's entry: provider keys are restored before anything renders, so every page sees the keys from its
 * first frame. A failed restore never blocks the page. Meanwhile the capsule registry and status are read and
 * the shown address's page module is fetched; the first render also waits for that module (arrived or failed),
 * so the page appears with the frame instead of behind the route's fallback.
 */
export async function startPage(rootElement: HTMLElement | null = document.getElementById("root")): Promise<Root> {
  applyStoredTheme(THEME_STORAGE_KEY, DEFAULT_THEME);
  const shownPage = preloadPageAt(window.location.pathname);
  void capsuleStore.getState().loadRegistry();
  try {
    await restoreProviderKeys();
  } catch (failure) {
    console.error("Provider credential initialization failed:", failure);
  }
  await shownPage;
  if (!rootElement) throw new Error("The page has no #root element to mount into.");
  const root = createRoot(rootElement);
  // Rendered at once with its effects: the shown page's first reads leave before the browser lays out and
  // paints the first frame, not after.
  flushSync(() =>
    root.render(
      <StrictMode>
        <ThemeProvider defaultTheme={DEFAULT_THEME} storageKey={THEME_STORAGE_KEY}>
          <App />
        </ThemeProvider>
      </StrictMode>,
    ),
  );
  return root;
}
