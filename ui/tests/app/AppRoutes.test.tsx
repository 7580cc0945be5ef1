import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, useLocation, useNavigate } from "react-router-dom";
import { useEffect } from "react";

// The gate decides which module shows; the modules' own content belongs to their pages.
vi.mock("../../src/onboarding/FirstRunOnboarding", () => ({ default: () => <p>onboarding view</p> }));
vi.mock("../../src/settings/Settings", () => ({ default: () => <p>settings page</p> }));
vi.mock("../../src/runs/Workspace", () => ({ default: () => <p>lab page</p> }));
vi.mock("../../src/memory/Dashboard", () => ({ default: () => <p>workbench page</p> }));

const ENTRY = { id: "c1", name: "Main", path: "main.db", created_at: "", last_opened_at: "", color: null, description: null, is_default: true };

interface Answers {
  registry?: Promise<unknown>;
  isOpen?: boolean;
  /** A capsule is listed, none open. */
  listed?: boolean;
  /** The answer to creating or opening a capsule file. */
  unlock?: Promise<unknown>;
}

function installBridge({ registry, isOpen = false, listed = false, unlock }: Answers = {}) {
  window.__QUILLMARK_IPC__ = {
    invoke: vi.fn(async (name: string) => {
      if (name === "get_capsule_registry") {
        return registry ?? { capsules: isOpen || listed ? [ENTRY] : [], active_capsule_id: isOpen ? "c1" : null, last_updated_at: "" };
      }
      if ((name === "create_capsule" || name === "open_capsule") && unlock) return unlock;
      if (name === "get_capsule_status") return { is_open: isOpen, path: isOpen ? "/data/main.db" : null, opened_at: null };
      throw `Command ${name} not found`;
    }),
  };
}

function Probe() {
  const location = useLocation();
  const navigate = useNavigate();
  return (
    <>
      <output data-testid="path">{location.pathname}</output>
      <button onClick={() => navigate(-1)}>go back</button>
    </>
  );
}

async function renderAt(entries: string[]) {
  vi.resetModules();
  const { default: AppRoutes } = await import("../../src/app/AppRoutes");
  const { ThemeProvider } = await import("../../src/app/theme");
  const { workStore } = await import("../../src/work/workStore");
  workStore.setProjects([
    { id: 1, name: "P", description: null, created_at: "2026-01-01T00:00:00Z", origin: "manual", message_count: 0 },
  ]);
  render(
    <ThemeProvider defaultTheme="dark" storageKey="quillnote-theme">
      <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
        <AppRoutes />
        <Probe />
      </MemoryRouter>
    </ThemeProvider>,
  );
  return { workStore };
}

beforeEach(() => {
  localStorage.clear();
  // A wide window: every query but the narrow-window one holds.
  window.matchMedia = vi.fn((query: string) => ({ matches: !query.includes("max-width"), addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
});
afterEach(() => {
  cleanup();
  delete window.__QUILLMARK_IPC__;
});

describe("start-up gate", () => {
  it("shows Loading capsules… inside the layout until the registry answers", async () => {
    let answer!: (value: unknown) => void;
    installBridge({ registry: new Promise((resolve) => (answer = resolve)) });
    await renderAt(["/"]);
    expect(screen.getByText("Loading capsules…")).toBeTruthy();
    expect(screen.getByRole("complementary", { name: "Main navigation" })).toBeTruthy();
    answer({ capsules: [], active_capsule_id: null, last_updated_at: "" });
    expect(await screen.findByText("onboarding view")).toBeTruthy();
  });

  it.each([
    ["/settings", "settings page"],
    ["/settings/", "onboarding view"],
    ["/lab", "onboarding view"],
  ])("with no capsule open, %s shows the %s", async (path, shown) => {
    installBridge();
    await renderAt([path]);
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it.each([
    ["created", false],
    ["opened", true],
  ])("the first-run view stays while a capsule is %s from it, and gives way to the routes only once one is open", async (_, listed) => {
    let answer!: (value: unknown) => void;
    installBridge({ listed, unlock: new Promise((resolve) => (answer = resolve)) });
    await renderAt(["/"]);
    expect(await screen.findByText("onboarding view")).toBeTruthy();
    const { capsuleStore } = await import("../../src/capsule/capsuleStore");
    const unlocked = listed
      ? capsuleStore.getState().setActiveCapsule("c1", "secret")
      : capsuleStore.getState().createCapsule("Main", "main.db", "secret");
    await waitFor(() => expect(capsuleStore.getState().loading).toBe(true));
    expect(screen.getByText("onboarding view")).toBeTruthy();
    expect(screen.queryByText("Loading capsules…")).toBeNull();
    expect(screen.queryByText("workbench page")).toBeNull();
    // The registry's answer after the file's names the capsule now open.
    window.__QUILLMARK_IPC__!.invoke = vi.fn(async (name: string) => {
      if (name === "create_capsule_entry" || name === "set_active_capsule_entry") return { capsules: [ENTRY], active_capsule_id: "c1", last_updated_at: "" };
      if (name === "get_capsule_status") return { is_open: true, path: "/data/main.db", opened_at: null };
      return [];
    });
    answer({ is_open: true, path: "/data/main.db", opened_at: null });
    await unlocked;
    expect(await screen.findByText("workbench page")).toBeTruthy();
  });

  it("a failed registry load still ends the loading screen", async () => {
    installBridge({ registry: Promise.reject("parse registry: bad") });
    await renderAt(["/"]);
    expect(await screen.findByText("onboarding view")).toBeTruthy();
  });

  it("with a capsule open shows the routes and empties the project list", async () => {
    installBridge({ isOpen: true });
    const { workStore } = await renderAt(["/"]);
    expect(await screen.findByText("workbench page")).toBeTruthy();
    expect(workStore.getState().projects).toEqual([]);
  });

  it("moves /workspace/3/7 to /lab/3/7 and going back skips the old address", async () => {
    installBridge({ isOpen: true });
    await renderAt(["/start", "/workspace/3/7?x=1"]);
    expect(await screen.findByText("lab page")).toBeTruthy();
    expect(screen.getByTestId("path").textContent).toBe("/lab/3/7");
    fireEvent.click(screen.getByText("go back"));
    await waitFor(() => expect(screen.getByTestId("path").textContent).toBe("/start"));
  });

  it("while onboarding shows, following a link changes the address and the header but not the view", async () => {
    installBridge();
    await renderAt(["/"]);
    await screen.findByText("onboarding view");
    const sidebar = screen.getByRole("complementary", { name: "Main navigation" });
    fireEvent.click(sidebar.querySelector('a[href="/lab"]')!);
    expect(screen.getByTestId("path").textContent).toBe("/lab");
    expect(screen.getByRole("banner").textContent).toContain("Work · Chat, prompts, and runs");
    expect(screen.getByText("onboarding view")).toBeTruthy();
  });
});

describe("reads sent before the page asked", () => {
  it("outlive the first show of the address they were sent for, but not a move to another", async () => {
    installBridge({ isOpen: true });
    vi.resetModules();
    const { default: AppRoutes } = await import("../../src/app/AppRoutes");
    const { ThemeProvider } = await import("../../src/app/theme");
    const go: { to?: (path: string) => void } = {};
    function Navigator() {
      const navigate = useNavigate();
      useEffect(() => {
        go.to = (path) => void navigate(path);
      }, [navigate]);
      return null;
    }
    window.__QUILLMARK_EARLY_READS__ = { 'list_threads {"projectId":5}': Promise.resolve([]) };
    render(
      <ThemeProvider defaultTheme="dark" storageKey="quillnote-theme">
        <MemoryRouter initialEntries={["/nowhere/5"]}>
          <AppRoutes />
          <Navigator />
        </MemoryRouter>
      </ThemeProvider>,
    );
    await waitFor(() => expect(screen.queryByText("Loading capsules…")).toBeNull());
    expect(window.__QUILLMARK_EARLY_READS__).toBeDefined();
    act(() => go.to!("/elsewhere"));
    expect(window.__QUILLMARK_EARLY_READS__).toBeUndefined();
  });
});

describe("layout", () => {
  it("names header-only pages without highlighting a sidebar item", async () => {
    installBridge();
    await renderAt(["/curations/4"]);
    await screen.findByText("onboarding view");
    expect(screen.getByRole("banner").textContent).toContain("Evidence Sets");
    expect(screen.getByRole("banner").textContent).toContain("Knowledge · Curated source collections");
    expect(document.querySelector('[aria-current="page"]')).toBeNull();
  });

  it("keeps the collapse flag across a restart", async () => {
    installBridge();
    await renderAt(["/"]);
    expect(localStorage.getItem("quillmark:sidebar-collapsed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    expect(localStorage.getItem("quillmark:sidebar-collapsed")).toBe("true");
    cleanup();
    await renderAt(["/"]);
    expect(screen.getByRole("button", { name: "Expand sidebar" })).toBeTruthy();
    expect(screen.getByRole("link", { name: "Workbench" }).getAttribute("aria-current")).toBe("page");
  });

  it("in a window under 1280 px the sidebar shows its icons only, opens for the moment, and leaves the stored flag", async () => {
    window.matchMedia = vi.fn((query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
    installBridge();
    await renderAt(["/"]);
    fireEvent.click(screen.getByRole("button", { name: "Expand sidebar" }));
    expect(screen.getByRole("button", { name: "Collapse sidebar" })).toBeTruthy();
    expect(localStorage.getItem("quillmark:sidebar-collapsed")).toBe("false");
  });

  it("the narrow-window overlay closes on its backdrop and on any change of path", async () => {
    installBridge();
    await renderAt(["/"]);
    fireEvent.click(screen.getByRole("button", { name: "Open navigation" }));
    fireEvent.click(screen.getByRole("button", { name: "Close navigation overlay" }));
    expect(screen.queryByRole("button", { name: "Close navigation" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Open navigation" }));
    expect(screen.getAllByRole("complementary", { name: "Main navigation" })).toHaveLength(2);
    const overlay = screen.getByRole("button", { name: "Close navigation" }).closest("aside")!;
    fireEvent.click(overlay.querySelector('a[href="/memory"]')!);
    expect(screen.getByTestId("path").textContent).toBe("/memory");
    expect(screen.queryByRole("button", { name: "Close navigation overlay" })).toBeNull();
  });

  it("offers a skip link first in keyboard order", async () => {
    installBridge();
    await renderAt(["/"]);
    const skip = screen.getByText("Skip to content");
    expect(document.body.querySelector("a, button")).toBe(skip);
    fireEvent.click(skip);
    expect(document.activeElement?.id).toBe("main-content");
  });
});
