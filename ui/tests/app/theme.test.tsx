import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ThemeProvider, ThemeToggle, nextTheme, useTheme } from "../../src/app/theme";

/** A controllable "(prefers-color-scheme: dark)" query. */
function installColourScheme(initiallyDark: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches: initiallyDark,
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    listeners,
    setDark(dark: boolean) {
      query.matches = dark;
      act(() => listeners.forEach((listener) => listener({ matches: dark } as MediaQueryListEvent)));
    },
  };
}

function renderPage() {
  return render(
    <ThemeProvider defaultTheme="dark" storageKey="quillnote-theme">
      <ThemeToggle />
    </ThemeProvider>,
  );
}

const root = document.documentElement;
const toggle = () => screen.getByRole("button");

beforeEach(() => {
  localStorage.clear();
  root.className = "";
  installColourScheme(false);
});
afterEach(() => cleanup());

describe("theme", () => {
  it("starts dark with nothing stored and light with light stored", () => {
    renderPage();
    expect(root.classList.contains("dark")).toBe(true);
    cleanup();
    localStorage.setItem("quillnote-theme", "light");
    renderPage();
    expect(root.classList.contains("light")).toBe(true);
    expect(root.classList.contains("dark")).toBe(false);
  });

  it("cycles light, dark, system and back, storing each pick as raw text", () => {
    localStorage.setItem("quillnote-theme", "light");
    renderPage();
    const seen: Array<[string | null, string, string | null]> = [];
    for (let i = 0; i < 4; i++) {
      seen.push([toggle().textContent, toggle().getAttribute("aria-label")!, toggle().getAttribute("title")]);
      fireEvent.click(toggle());
    }
    expect(seen).toEqual([
      ["☀️Light", "Current theme: Light. Switch theme.", "Current theme: Light"],
      ["🌙Dark", "Current theme: Dark. Switch theme.", "Current theme: Dark"],
      ["💻System", "Current theme: System. Switch theme.", "Current theme: System"],
      ["☀️Light", "Current theme: Light. Switch theme.", "Current theme: Light"],
    ]);
    expect(localStorage.getItem("quillnote-theme")).toBe("dark");
    expect(toggle().querySelector('[aria-hidden="true"]')!.textContent).toBe("🌙");
  });

  it.each([
    ["light", "dark"],
    ["dark", "system"],
    ["system", "light"],
    ["sepia", "light"],
  ])("after %s comes %s", (current, next) => {
    expect(nextTheme(current)).toBe(next);
  });

  it("follows the operating system only while the theme is system", () => {
    const scheme = installColourScheme(true);
    localStorage.setItem("quillnote-theme", "system");
    renderPage();
    expect(root.classList.contains("dark")).toBe(true);
    scheme.setDark(false);
    expect(root.classList.contains("light")).toBe(true);
    expect(root.classList.contains("dark")).toBe(false);

    fireEvent.click(toggle()); // system -> light
    expect(scheme.listeners.size).toBe(0);
    scheme.setDark(true);
    expect(root.classList.contains("light")).toBe(true);
    expect(root.classList.contains("dark")).toBe(false);
  });

  it("suspends fades only for the first application", () => {
    vi.useFakeTimers();
    try {
      renderPage();
      expect(root.classList.contains("no-transition")).toBe(true);
      act(() => vi.advanceTimersByTime(50));
      expect(root.classList.contains("no-transition")).toBe(false);
      fireEvent.click(toggle());
      expect(root.classList.contains("no-transition")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("useTheme outside a provider fails with its message", () => {
    function Orphan() {
      useTheme();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Orphan />)).toThrow("useTheme must be used within a ThemeProvider");
  });
});
