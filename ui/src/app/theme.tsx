import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { readLocalText, writeLocalText } from "../lib/storage";

export type Theme = "light" | "dark" | "system";

export interface ThemeContextValue {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

const DARK_QUERY = "(prefers-color-scheme: dark)";
const KNOWN_THEMES: readonly string[] = ["light", "dark", "system"];

export const THEME_STORAGE_KEY = "quillnote-theme";

// The page itself only ever stores the three known texts; anything else (hand-edited storage) starts from the
// default instead of putting an arbitrary class on the root element.
function initialTheme(storageKey: string, defaultTheme: Theme): Theme {
  const stored = readLocalText(storageKey);
  if (stored && KNOWN_THEMES.includes(stored)) return stored as Theme;
  return defaultTheme;
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

function setRootClass(root: HTMLElement, name: "light" | "dark"): void {
  root.classList.remove("light", "dark");
  root.classList.add(name);
}

/**
 * Puts the stored theme's class on the root element at once, before anything renders, so a page that waits on
 * the backend before its first render already shows its colours. The provider keeps it up to date afterwards.
 */
export function applyStoredTheme(storageKey: string, defaultTheme: Theme, root: HTMLElement = document.documentElement): void {
  const theme = initialTheme(storageKey, defaultTheme);
  setRootClass(root, theme === "system" ? (systemPrefersDark() ? "dark" : "light") : theme);
}

export interface ThemeProviderProps {
  children?: ReactNode;
  defaultTheme?: Theme;
  storageKey?: string;
}

export function ThemeProvider({ children, defaultTheme = "system", storageKey = "ui-theme" }: ThemeProviderProps) {
  const [theme, setThemeState] = useState<Theme>(() => initialTheme(storageKey, defaultTheme));
  const firstApplication = useRef(true);

  useLayoutEffect(() => {
    const root = document.documentElement;
    let transitionTimer: ReturnType<typeof setTimeout> | undefined;
    // The first paint takes the stored theme without fading from the browser's default colours.
    if (firstApplication.current) {
      firstApplication.current = false;
      root.classList.add("no-transition");
      transitionTimer = setTimeout(() => root.classList.remove("no-transition"), 50);
    }
    root.classList.remove("light", "dark");

    let stopListening: (() => void) | undefined;
    if (theme === "system") {
      root.classList.add(systemPrefersDark() ? "dark" : "light");
      if (typeof window.matchMedia === "function") {
        const query = window.matchMedia(DARK_QUERY);
        const onChange = (event: MediaQueryListEvent) => setRootClass(root, event.matches ? "dark" : "light");
        query.addEventListener("change", onChange);
        stopListening = () => query.removeEventListener("change", onChange);
      }
    } else {
      root.classList.add(theme);
    }
    return () => {
      stopListening?.();
      // Only an unmount may cut the first-application timer short; the class must not stay behind.
      if (transitionTimer !== undefined) {
        clearTimeout(transitionTimer);
        root.classList.remove("no-transition");
      }
    };
  }, [theme]);

  const setTheme = useCallback(
    (next: Theme) => {
      writeLocalText(storageKey, next);
      setThemeState(next);
    },
    [storageKey],
  );

  const value = useMemo(() => ({ theme, setTheme }), [theme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const context = useContext(ThemeContext);
  if (!context) throw new Error("useTheme must be used within a ThemeProvider");
  return context;
}

/** The next theme of the toggle's cycle: light, dark, system, light again. */
export function nextTheme(theme: string): Theme {
  if (theme === "light") return "dark";
  if (theme === "dark") return "system";
  return "light";
}

export function themeAppearance(theme: string): { glyph: string; label: string } {
  if (theme === "light") return { glyph: "☀️", label: "Light" };
  if (theme === "dark") return { glyph: "🌙", label: "Dark" };
  return { glyph: "💻", label: "System" };
}

export function ThemeToggle() {
  const { theme, setTheme } = useTheme();
  const { glyph, label } = themeAppearance(theme);
  return (
    <button
      type="button"
      onClick={() => setTheme(nextTheme(theme))}
      title={`Current theme: ${label}`}
      aria-label={`Current theme: ${label}. Switch theme.`}
      className="inline-flex h-9 items-center gap-2 rounded-lg border border-slate-200 bg-white px-3 text-sm font-medium text-slate-700 hover:bg-slate-100 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-200 dark:hover:bg-slate-800"
    >
      <span aria-hidden="true">{glyph}</span>
      <span>{label}</span>
    </button>
  );
}
