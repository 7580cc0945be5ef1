// The Lab page as a whole, over a bridge that answers like a small capsule: what it selects on a Search hand-off,
// which chat target it starts on, what the Prompt Lab keeps across views, the runs it finds cut off, and the load
// failures it keeps showing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import Workspace from "../../src/runs/Workspace";
import { INTERRUPTED_RUN_TEXT } from "../../src/runs/interruptedRuns";
import { WORKSPACE_HANDOFF_KEY } from "../../src/lib/workspaceHandoff";
import { MODEL_PROVIDERS_KEY } from "../../src/lib/providers";
import { CONTROL_SETTINGS_KEY } from "../../src/lib/appSettings";

type Answer = (args: Record<string, unknown>) => unknown;

const PROJECTS = [
  { id: 1, name: "Alpha notes", description: null, created_at: "2026-01-01T00:00:00Z", origin: "manual", message_count: 0 },
  { id: 2, name: "Beta research", description: null, created_at: "2026-01-02T00:00:00Z", origin: "manual", message_count: 1 },
];
const THREADS: Record<number, unknown[]> = {
  1: [{ id: 10, project_id: 1, title: "Alpha thread", created_at: "2026-01-01T00:00:00Z", origin: "manual", message_count: 0 }],
  2: [{ id: 20, project_id: 2, title: "Beta thread", created_at: "2026-01-02T00:00:00Z", origin: "manual", message_count: 1 }],
};

function runRow(id: number, status: string, threadId = 20) {
  return {
    id, created_at: "2026-01-02T10:00:00.000Z", updated_at: "2026-01-02T10:00:00.000Z", project_id: 2, thread_id: threadId, session_id: null,
    mode: "local", provider: "local-ollama", model: "m", status, title: "Chat Run", request_json: null, context_pack: null, retrieval_json: null,
    output_text: null, output_json: null, error_text: null, duration_ms: null, tokens_in: null, tokens_out: null,
  };
}

/** A bridge answering each command from `answers`, else like an empty capsule with the two projects above. */
function installBridge(answers: Record<string, Answer> = {}) {
  const base: Record<string, Answer> = {
    list_projects: () => PROJECTS,
    list_threads: (args) => THREADS[args.projectId as number] ?? [],
    get_index_status: () => ({ indexed_docs: 0, db_messages: 0, needs_rebuild: false }),
    retrieve: () => ({ hits: [], used_mode: "lexical", debug: null }),
    build_saved_memory_injection: () => ({ selected_count: 0, items: [], payload: "", activation_trace: [], token_estimate: 0, total_chars: 0, truncated: false }),
    send_message_and_log_run: () => ({ session_id: 5, message_id: 50, run_id: 9 }),
  };
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    const answer = answers[name] ?? base[name];
    if (answer != null) return answer(args);
    return name.startsWith("list_") || name.endsWith("_messages") ? [] : null;
  });
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  return invoke;
}

function callsOf(invoke: ReturnType<typeof installBridge>, name: string) {
  return invoke.mock.calls.filter(([called]) => called === name).map(([, args]) => args as Record<string, unknown>);
}

function renderLab(path = "/lab") {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/lab" element={<Workspace />} />
        <Route path="/lab/:projectId" element={<Workspace />} />
        <Route path="/lab/:projectId/:threadId" element={<Workspace />} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

describe("a Search hand-off", () => {
  const handOff = (hit: { project_id: number; thread_id: number }) =>
    sessionStorage.setItem(
      WORKSPACE_HANDOFF_KEY,
      JSON.stringify({
        version: 1,
        value: {
          query: "harbour",
          hits: [{ message_id: 200, score: 1.5, rank: 1, content: "The harbour wall", created_at: "2026-01-02T00:00:00Z", thread_title: "Beta thread", project_name: "Beta research", source: "message", ...hit }],
          created_at_iso: "2026-01-02T00:00:00.000Z",
        },
      }),
    );

  it("selects the hit's thread under the hit's own project and logs the turn there", async () => {
    localStorage.setItem(MODEL_PROVIDERS_KEY, JSON.stringify([{ id: "local-ollama", enabled: false }]));
    handOff({ project_id: 2, thread_id: 20 });
    const invoke = installBridge();
    renderLab();
    await screen.findByText("Beta research / Beta thread");
    const composer = await screen.findByLabelText("Message as user");
    await waitFor(() => expect((composer as HTMLTextAreaElement).value).toContain("[[CONTEXT_PACK]]"));
    fireEvent.change(composer, { target: { value: `${(composer as HTMLTextAreaElement).value}\n\nWhat about the wall?` } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    fireEvent.click(await screen.findByRole("button", { name: "Send Message" }));
    await waitFor(() => expect(callsOf(invoke, "send_message_and_log_run")).toHaveLength(1));
    expect(callsOf(invoke, "send_message_and_log_run")[0].req).toMatchObject({ project_id: 2, thread_id: 20 });
  });

  it.each([
    ["a route to the hit's project without a thread", "/lab/2", "Beta research / Beta thread"],
    ["a route to another project", "/lab/1", "Alpha notes / No thread"],
  ])("keeps the route's project first: %s", async (_case, path, location) => {
    handOff({ project_id: 2, thread_id: 20 });
    installBridge();
    renderLab(path);
    await screen.findByText(location);
  });

  it("falls back to the first project when the hit's project is not listed", async () => {
    handOff({ project_id: 99, thread_id: 990 });
    installBridge();
    renderLab();
    await screen.findByText("Alpha notes / No thread");
  });
});

describe("the chat target", () => {
  it.each([
    ["every provider disabled", [{ id: "local-ollama", enabled: false }], "Log only", "offline"],
    ["the local Ollama enabled", [{ id: "local-ollama", enabled: true, defaultModel: "m1" }], "Local Ollama / m1", "local-ollama"],
  ])("with %s the header names what the select shows", async (_case, stored, label, selected) => {
    localStorage.setItem(MODEL_PROVIDERS_KEY, JSON.stringify(stored));
    installBridge();
    renderLab();
    expect((await screen.findByTestId("target-label")).textContent).toBe(label);
    fireEvent.click(screen.getByRole("button", { name: "Controls" }));
    expect((screen.getByLabelText("Chat provider") as HTMLSelectElement).value).toBe(selected);
  });
});

describe("the Prompt Lab fields", () => {
  const headerButton = (name: string) => within(screen.getByLabelText("Lab work area")).getAllByRole("button", { name })[0];
  const group = { id: 4, created_at: "2026-01-02T10:00:00.000Z", item_count: 2, succeeded_count: 0, failed_count: 0, queued_count: 2, sample_run_id: 9, project_id: 2, thread_id: 20 };

  it.each([
    ["Runs", () => fireEvent.click(headerButton("Runs"))],
    ["Context", () => fireEvent.click(headerButton("Context"))],
    ["a comparison", () => fireEvent.click(screen.getByText(/Group 4/))],
  ])("live through a switch of the main area to %s", async (_view, switchAway) => {
    installBridge({ list_comparison_groups: () => [group] });
    renderLab("/lab/2/20");
    await screen.findByText("Beta research / Beta thread");
    fireEvent.click(screen.getByRole("button", { name: "Prompt Lab" }));
    fireEvent.change(await screen.findByPlaceholderText("Define AI role and behavior..."), { target: { value: "Answer as a harbour master." } });
    fireEvent.change(screen.getByPlaceholderText("What do you want to achieve?"), { target: { value: "Plan the tides" } });
    fireEvent.click(screen.getByRole("tab", { name: "Compare" }));
    fireEvent.click(screen.getByRole("switch"));
    await screen.findByText(/Group 4/);
    switchAway();
    await waitFor(() => expect(screen.queryByTestId("prompt-lab")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Prompt Lab" }));
    const lab = await screen.findByTestId("prompt-lab");
    expect((within(lab).getByRole("switch") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(within(lab).getByRole("tab", { name: "Compose" }));
    expect((within(lab).getByPlaceholderText("Define AI role and behavior...") as HTMLTextAreaElement).value).toBe("Answer as a harbour master.");
    expect((within(lab).getByPlaceholderText("What do you want to achieve?") as HTMLTextAreaElement).value).toBe("Plan the tides");
  });
});

describe("runs cut off by a reload", () => {
  it("are finished failed when the Lab loads, and the shown runs are read again", async () => {
    let swept = false;
    const invoke = installBridge({
      list_runs: (args) => {
        const req = args.req as { status?: string };
        if (req.status === "running") return swept ? [] : [runRow(7, "running"), runRow(8, "running", 10)];
        return [runRow(7, swept ? "failed" : "running")];
      },
      finish_run: () => {
        swept = true;
        return null;
      },
    });
    renderLab("/lab/2/20");
    await waitFor(() => expect(callsOf(invoke, "finish_run").map((args) => args.runId)).toEqual([7, 8]));
    expect(callsOf(invoke, "finish_run")[0].req).toEqual({
      status: "failed", output_text: null, output_json: null, error_text: INTERRUPTED_RUN_TEXT, duration_ms: null, tokens_in: null, tokens_out: null,
    });
    const runListsAfter = () => callsOf(invoke, "list_runs").filter((args) => (args.req as { thread_id?: number }).thread_id === 20);
    await waitFor(() => expect(runListsAfter().length).toBeGreaterThanOrEqual(3));
  });
});

describe("list load failures", () => {
  it("show their text until a later load of the same list succeeds", async () => {
    let sessionsFail = true;
    installBridge({
      list_sessions_for_thread: () => {
        if (sessionsFail) throw "database is locked";
        return [];
      },
      list_curations: () => {
        throw "no such table: curations";
      },
    });
    renderLab("/lab/2/20");
    await screen.findByText("Could not load sessions: database is locked");
    await screen.findByText("Could not load evidence sets: no such table: curations");
    // A successful turn reloads the sessions: that error goes, the other list's stays.
    sessionsFail = false;
    const composer = await screen.findByLabelText("Message as user");
    fireEvent.change(composer, { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    const send = await screen.findByRole("button", { name: "Send Message" });
    await act(async () => fireEvent.click(send));
    await waitFor(() => expect(screen.queryByText("Could not load sessions: database is locked")).toBeNull());
    expect(screen.getByText("Could not load evidence sets: no such table: curations")).toBeTruthy();
  });
});

describe("a chat turn's reads", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("ask no memory preview for the text being sent, and none for the emptied composer after", async () => {
    localStorage.setItem(CONTROL_SETTINGS_KEY, JSON.stringify({ contextPack: { showPreviewBeforeModelCall: false } }));
    let logged: (answer: unknown) => void = () => undefined;
    const invoke = installBridge({ send_message_and_log_run: () => new Promise((resolve) => (logged = resolve)) });
    renderLab("/lab/2/20");
    const composer = (await screen.findByLabelText("Message as user")) as HTMLTextAreaElement;
    await waitFor(() => expect(callsOf(invoke, "list_messages_for_session").length + callsOf(invoke, "get_thread_messages").length).toBeGreaterThan(0));
    // From here the page's own timers are driven by hand; promises settle as usual.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const passTime = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    fireEvent.change(composer, { target: { value: "What did the harbour log?" } });
    // Sent before the preview's pause has passed, as a quick Ctrl+Enter does.
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await passTime(1000);
    expect(callsOf(invoke, "send_message_and_log_run")).toHaveLength(1);
    expect(callsOf(invoke, "build_saved_memory_injection")).toHaveLength(1);

    await act(async () => logged({ session_id: 5, message_id: 50, run_id: 9 }));
    await passTime(1000);
    expect(composer.value).toBe("");
    expect(callsOf(invoke, "build_saved_memory_injection")).toHaveLength(1);
  });
});
