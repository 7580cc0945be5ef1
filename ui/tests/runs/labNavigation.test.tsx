// The Lab's navigation with a project of hundreds of threads: which thread rows are in the page, in what
// order, and that the selected thread (with its sessions) and the row holding focus stay wherever the box is; each
// list of the navigation moved by keyboard on its own.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import LabNavigation, { type LabNavigationProps } from "../../src/runs/LabNavigation";
import type { Project, Session, Thread } from "../../src/types/workTypes";

// jsdom lays nothing out: the navigation's box shows 400 px and a row stands 30 px tall.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(30);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const project: Project = { id: 1, name: "Harbour", description: null, created_at: "2026-01-01T00:00:00Z", origin: "manual", message_count: 0 };
const threadsOf = (count: number): Thread[] =>
  Array.from({ length: count }, (_, i) => ({ id: i + 1, title: `Thread ${i + 1}`, created_at: "2026-01-01T00:00:00Z", origin: "manual", message_count: 0 }));
const sessions: Session[] = [{ id: 70, thread_id: 0, started_at: "2026-01-01T00:00:00Z", title: null, kind: "chat" }];

function navigation(count: number, selectedThreadId: number | null, onToggleThread = vi.fn()): LabNavigationProps {
  return {
    collapsed: false,
    onCollapsedChange: () => undefined,
    view: "projects",
    onView: () => undefined,
    projects: [project],
    threadsByProject: new Map([[project.id, threadsOf(count)]]),
    expandedProjects: new Set([project.id]),
    expandedThreads: new Set(selectedThreadId != null ? [selectedThreadId] : []),
    expandedSessions: new Set(),
    selectedProjectId: project.id,
    selectedThreadId,
    selectedSessionId: null,
    selectedRunId: null,
    selectedGroupId: null,
    selectedEvidenceSetId: null,
    sessions: selectedThreadId != null ? sessions : [],
    runs: [],
    groups: [],
    comparisonFilter: "all",
    evidenceSets: [],
    onToggleProject: () => undefined,
    onToggleThread,
    onToggleSession: () => undefined,
    onSelectRun: () => undefined,
    onOpenRun: () => undefined,
    onNewThread: () => undefined,
    onNewSession: () => undefined,
    onComparisonFilter: () => undefined,
    onSelectGroup: () => undefined,
    onSelectEvidenceSet: () => undefined,
  };
}

const shownThreadIds = () => [...document.querySelectorAll("[data-thread-id]")].map((row) => Number(row.getAttribute("data-thread-id")));
const rowOf = (id: number) => document.querySelector(`[data-thread-id="${id}"]`) as HTMLElement;

function scrollNavigationTo(top: number) {
  const box = screen.getByRole("navigation", { name: "Lab navigation" });
  Object.defineProperty(box, "scrollTop", { value: top, configurable: true });
  fireEvent.scroll(box);
}

describe("the Lab navigation's threads", () => {
  it("lists every thread of a project of 200", () => {
    render(<LabNavigation {...navigation(200, null)} />);
    expect(shownThreadIds()).toEqual(threadsOf(200).map((thread) => thread.id));
  });

  it("mounts a window of a project of 600 from its first thread, after New Thread, in list order", () => {
    render(<LabNavigation {...navigation(600, null)} />);
    const shown = shownThreadIds();
    expect(shown[0]).toBe(1);
    expect(shown.length).toBeLessThan(100);
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
    // Keyboard order is the page's order: New Thread, then the rows of the window as listed.
    const buttons = [...document.querySelectorAll("nav section[aria-label=Projects] button")].map((button) => button.textContent);
    expect(buttons.slice(1, 4)).toEqual(["New Thread", "💬Thread 1", "💬Thread 2"]);
  });

  it("keeps the selected thread far down in the page with its sessions, where it can be clicked", () => {
    const onToggleThread = vi.fn();
    render(<LabNavigation {...navigation(600, 590, onToggleThread)} />);
    const shown = shownThreadIds();
    expect(shown).toContain(590);
    expect(shown).not.toContain(500);
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
    expect(rowOf(590).textContent).toContain("Chat Session 70");
    fireEvent.click(screen.getByRole("button", { name: "Thread 590" }));
    expect(onToggleThread).toHaveBeenCalledWith(project.id, expect.objectContaining({ id: 590 }));
  });

  it("shows the rows where the box is scrolled to and keeps the row holding focus", () => {
    render(<LabNavigation {...navigation(600, null)} />);
    (rowOf(3).querySelector("button") as HTMLButtonElement).focus();
    scrollNavigationTo(300 * 30);
    // The focused row first, then the rows around the scrolled place, one after another.
    const [kept, ...around] = shownThreadIds();
    expect(kept).toBe(3);
    expect(around[0]).toBeGreaterThan(250);
    expect(around).toEqual(around.map((_, i) => around[0] + i));
    expect(document.activeElement?.closest("[data-thread-id]")?.getAttribute("data-thread-id")).toBe("3");
  });
});

describe("the Lab navigation's other rows", () => {
  it("shows a comparison group's time in local time on a line of its own, and one run in the singular", () => {
    const created = "2026-01-02T10:00:00.000Z";
    const group = { id: 4, created_at: created, item_count: 1, succeeded_count: 1, failed_count: 0, queued_count: 0, sample_run_id: 9, project_id: 1, thread_id: 1 };
    render(<LabNavigation {...navigation(2, null)} groups={[group]} />);
    const time = document.querySelector(`time[datetime="${created}"]`);
    expect(time?.textContent).toBe(new Date(created).toLocaleString());
    expect(screen.getByText("Group 4 · 1 run")).toBeTruthy();
    expect(screen.queryByText(created, { exact: false })).toBeNull();
  });

  it("shows an untitled thread by a marked placeholder", () => {
    const props = navigation(1, null);
    const untitled = { id: 1, title: "", created_at: "2026-01-01T00:00:00Z", origin: "import", message_count: 2 };
    render(<LabNavigation {...props} threadsByProject={new Map([[project.id, [untitled]]])} />);
    const label = screen.getByText(`(Untitled thread, ${new Date("2026-01-01T00:00:00Z").toLocaleDateString()})`);
    expect(label.closest(".italic")).not.toBeNull();
  });
});

describe("the Lab navigation's lists by keyboard", () => {
  const orchard: Project = { ...project, id: 2, name: "Orchard" };
  const focusedText = () => document.activeElement?.textContent ?? "";
  // jsdom has no CSS.escape; these keys need no escaping inside a quoted attribute value.
  beforeEach(() => {
    if (typeof CSS === "undefined" || typeof CSS.escape !== "function") vi.stubGlobal("CSS", { escape: (value: string) => value });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("moves within each list only, though a project and a thread, or a session and a run, share an id", () => {
    const props = navigation(3, 2);
    const runs = [70, 71].map((id) => ({ id, session_id: 70, mode: "local" }) as LabNavigationProps["runs"][number]);
    render(
      <LabNavigation
        {...props}
        projects={[project, orchard]}
        threadsByProject={new Map([[project.id, threadsOf(3)]])}
        expandedSessions={new Set([70])}
        runs={runs}
        evidenceSets={[
          { id: 1, name: "Tides" },
          { id: 2, name: "Storms" },
        ]}
      />,
    );
    const projectRow = screen.getByRole("button", { name: "Harbour" });
    projectRow.focus();
    // Project 2 and thread 2 both exist; End in the projects list reaches the project.
    fireEvent.keyDown(projectRow, { key: "End" });
    expect(focusedText()).toContain("Orchard");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focusedText()).toContain("Orchard");

    const thread = screen.getByRole("button", { name: "Thread 1" });
    thread.focus();
    fireEvent.keyDown(thread, { key: "End" });
    expect(focusedText()).toContain("Thread 3");
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(focusedText()).toContain("Thread 1");

    // Session 70 and run 70 both exist; ArrowDown from the first run reaches the second run.
    const firstRun = screen.getByRole("button", { name: /Run 70/ });
    firstRun.focus();
    fireEvent.keyDown(firstRun, { key: "ArrowDown" });
    expect(focusedText()).toContain("Run 71");

    const tides = screen.getByRole("button", { name: "📌 Tides" });
    tides.focus();
    fireEvent.keyDown(tides, { key: "ArrowDown" });
    expect(focusedText()).toBe("📌 Storms");
  });

  it("gives each list one tab stop: the selected row, else the first", () => {
    render(<LabNavigation {...navigation(3, 2)} projects={[project, orchard]} />);
    const stops = [...document.querySelectorAll('[data-roving-key][tabindex="0"]')].map((row) => row.getAttribute("data-roving-key"));
    expect(stops).toEqual(["project:1", "thread:2", "session:70"]);
  });
});
