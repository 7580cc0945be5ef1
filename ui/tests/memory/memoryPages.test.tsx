// The page-level mends of the memory pages, on a command transport answering from handlers: overlapping loads keep
// the newest answer, the day filter's bounds, a bulk run that fails part-way, and a failed create that keeps what
// the user typed.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import Proposals from "../../src/memory/Proposals";
import SavedMemory from "../../src/memory/SavedMemory";
import { deferred, installBridge as installSharedBridge } from "../support/bridge";

type Handler = (args: Record<string, any>) => unknown;

const installBridge = (handlers: Record<string, Handler>) => installSharedBridge<Record<string, any>>(handlers);

const HEALTH = { active_count: 0, deprecated_count: 0, pending_proposal_count: 0, old_unconfirmed_count: 0, conflict_count: 0, conflicts: [] };

const LIFECYCLE: Record<string, Handler> = {
  get_memory_health: () => HEALTH,
  get_training_state: () => null,
  list_training_snapshots: () => [],
  list_training_experiments: () => [],
  list_quality_gate_reports: () => [],
};

function proposal(id: number, status: string, name: string) {
  return {
    id,
    proposal_type: "summary",
    source_run_id: null,
    target_scope: "thread",
    payload_json: JSON.stringify({ target_name: name }),
    status,
    created_at: "2026-03-04T10:00:00.000Z",
    reviewed_at: null,
  };
}

function item(id: number, key: string, status = "active") {
  return {
    id,
    type: "preference",
    scope: "global",
    scope_id: null,
    key,
    value: `value of ${key}`,
    confidence: 0.5,
    status,
    source_kind: "manual",
    source_id: null,
    tags: null,
    expires_at: null,
    pinned: false,
    created_at: "2026-03-04T10:00:00.000Z",
    updated_at: "2026-03-04T10:00:00.000Z",
    last_confirmed_at: null,
  };
}

function renderAt(path: string, page: React.ReactNode) {
  return render(<MemoryRouter initialEntries={[path]}>{page}</MemoryRouter>);
}

beforeEach(() => {
  localStorage.clear();
  // The queue controls start collapsed; the tests use the status buttons inside.
  localStorage.setItem("proposals:queue-controls-collapsed", "false");
});

afterEach(() => {
  cleanup();
  delete window.__QUILLMARK_IPC__;
});

describe("Proposals page", () => {
  it("keeps only the newest of overlapping list loads", async () => {
    const answers: Array<ReturnType<typeof deferred<unknown[]>>> = [];
    installBridge({
      ...LIFECYCLE,
      list_memory_proposal_actors: () => [],
      list_memory_proposals: () => {
        const answer = deferred<unknown[]>();
        answers.push(answer);
        return answer.promise;
      },
    });
    renderAt("/proposals", <Proposals />);
    const statusButtons = within(screen.getByRole("group", { name: "Status filter" }));
    fireEvent.click(statusButtons.getByRole("button", { name: "pending" }));
    await act(async () => {
      answers[answers.length - 1].resolve([proposal(2, "pending", "newest answer")]);
    });
    expect(await screen.findByText("newest answer")).toBeTruthy();
    // The loads asked for before the filter change answer last; their lists must not replace the newer one.
    await act(async () => {
      for (const answer of answers.slice(0, -1)) answer.resolve([proposal(1, "accepted", "stale answer")]);
    });
    expect(screen.queryByText("stale answer")).toBeNull();
    expect(screen.getByText("newest answer")).toBeTruthy();
  });

  it("shows it is loading until the list answers, and no empty queue after a failed first load", async () => {
    const first = deferred<unknown[]>();
    installBridge({ ...LIFECYCLE, list_memory_proposal_actors: () => [], list_memory_proposals: () => first.promise });
    renderAt("/proposals", <Proposals />);
    expect(screen.getByText("Loading proposals...")).toBeTruthy();
    expect(screen.queryByText("No proposals yet")).toBeNull();
    await act(async () => first.reject("capsule is not open"));
    expect(await screen.findByText("capsule is not open")).toBeTruthy();
    expect(screen.queryByText("Loading proposals...")).toBeNull();
    expect(screen.queryByText("No proposals yet")).toBeNull();
  });

  it("shows the empty queue once an empty list has answered", async () => {
    installBridge({ ...LIFECYCLE, list_memory_proposal_actors: () => [], list_memory_proposals: () => [] });
    renderAt("/proposals", <Proposals />);
    expect(await screen.findByText("No proposals yet")).toBeTruthy();
    expect(screen.queryByText("Loading proposals...")).toBeNull();
  });

  it("sends the picked days as whole UTC days with millisecond bounds", async () => {
    const calls = installBridge({ ...LIFECYCLE, list_memory_proposal_actors: () => [], list_memory_proposals: () => [] });
    renderAt("/proposals", <Proposals />);
    fireEvent.click(screen.getByRole("button", { name: "Filters" }));
    fireEvent.change(screen.getByLabelText("From date"), { target: { value: "2026-03-04" } });
    fireEvent.change(screen.getByLabelText("To date"), { target: { value: "2026-03-05" } });
    await screen.findByText("date:2026-03-04 to 2026-03-05 x");
    const last = calls.filter(([name]) => name === "list_memory_proposals").pop()![1].req;
    expect([last.created_from, last.created_to]).toEqual(["2026-03-04T00:00:00.000Z", "2026-03-05T23:59:59.999Z"]);
  });

  it("reloads after a bulk run fails part-way and keeps its failure text", async () => {
    const rows = [proposal(3, "pending", "third"), proposal(2, "pending", "second"), proposal(1, "pending", "first")];
    const reviewed: number[] = [];
    installBridge({
      ...LIFECYCLE,
      list_memory_proposal_actors: () => [],
      list_memory_proposals: () => rows,
      list_memory_proposal_actions: () => [],
      review_memory_proposal: ({ proposalId, req }) => {
        if (proposalId === 2) throw "ERR_INVALID_STATE: proposal is locked";
        reviewed.push(proposalId);
        rows.find((row) => row.id === proposalId)!.status = req.status;
      },
    });
    renderAt("/proposals", <Proposals />);
    await screen.findByText("third");
    for (const id of [1, 2, 3]) fireEvent.click(screen.getByRole("checkbox", { name: `Select proposal #${id}` }));
    fireEvent.click(screen.getByRole("button", { name: "Bulk Accept" }));
    const dialog = screen.getByRole("dialog", { name: "Confirm Bulk Accept" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirm" }));

    const banner = await screen.findByRole("alert");
    expect(banner.textContent).toBe("ERR_INVALID_STATE: proposal is locked");
    expect(reviewed).toEqual([3]);
    const third = screen.getByText("third").closest("li")!;
    expect(within(third).getByText("accepted")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Confirm Bulk Accept" })).toBeNull();
    expect(screen.getByText("3 selected")).toBeTruthy();
  });
});

describe("Saved Memory page", () => {
  it("keeps what the user typed when a create is refused", async () => {
    installBridge({
      ...LIFECYCLE,
      list_saved_memory_items: () => [],
      get_memory_explainability_stats: () => [],
      create_saved_memory_item: () => {
        throw "ERR_INVALID_SCOPE: project scope requires scope_id";
      },
    });
    renderAt("/memory", <SavedMemory />);
    await screen.findByText("No saved memory yet");
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    const form = screen.getByText("New Memory").closest("div")!;
    const typed = { Key: "tone", Value: "Short answers", Confidence: "0.8", Tags: "style" };
    for (const [label, text] of Object.entries(typed)) fireEvent.change(within(form).getByLabelText(label), { target: { value: text } });
    fireEvent.change(within(form).getByLabelText("Scope"), { target: { value: "project" } });
    fireEvent.change(within(form).getByLabelText("Scope id"), { target: { value: "abc" } });
    fireEvent.click(within(form).getByLabelText("Pinned"));
    fireEvent.click(within(form).getByRole("button", { name: "Create" }));

    expect((await screen.findByRole("alert")).textContent).toContain("ERR_INVALID_SCOPE: project scope requires scope_id");
    for (const [label, text] of Object.entries(typed)) expect((within(form).getByLabelText(label) as HTMLInputElement).value).toBe(text);
    expect((within(form).getByLabelText("Scope id") as HTMLInputElement).value).toBe("abc");
    expect((within(form).getByLabelText("Pinned") as HTMLInputElement).checked).toBe(true);
  });

  it("keeps only the newest of overlapping list loads", async () => {
    const answers: Array<{ status: unknown; answer: ReturnType<typeof deferred<unknown[]>> }> = [];
    installBridge({
      ...LIFECYCLE,
      get_memory_explainability_stats: () => [],
      list_saved_memory_items: ({ req }) => {
        const answer = deferred<unknown[]>();
        answers.push({ status: req.status, answer });
        return answer.promise;
      },
    });
    renderAt("/memory", <SavedMemory />);
    fireEvent.click(screen.getByRole("button", { name: "Filters" }));
    fireEvent.change(screen.getByLabelText("Status filter"), { target: { value: "deprecated" } });
    const newest = answers[answers.length - 1];
    expect(newest.status).toBe("deprecated");
    await act(async () => newest.answer.resolve([item(2, "newest-key", "deprecated")]));
    expect(await screen.findByText("newest-key")).toBeTruthy();
    await act(async () => {
      for (const { answer } of answers.slice(0, -1)) answer.resolve([item(1, "stale-key")]);
    });
    expect(screen.queryByText("stale-key")).toBeNull();
  });

  it("shows no empty list before one has answered, and drops a load's failure once a later load succeeds", async () => {
    let failing = true;
    let decisionsFail = true;
    installBridge({
      ...LIFECYCLE,
      get_memory_explainability_stats: () => [],
      list_saved_memory_items: ({ req }) => {
        if (failing) throw "database is locked";
        return req.status === "active" ? [item(3, "active-key")] : [item(3, "active-key"), item(4, "old-key", "deprecated")];
      },
      list_saved_memory_decisions: () => {
        if (decisionsFail) throw "decision log unavailable";
        return [];
      },
      confirm_saved_memory_item: () => {
        throw "ERR_NOT_FOUND: saved memory item 3";
      },
    });
    renderAt("/memory", <SavedMemory />);
    expect(screen.getByText("Loading saved memory...")).toBeTruthy();
    expect(screen.queryByText("No saved memory yet")).toBeNull();
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect(screen.queryByText("No saved memory yet")).toBeNull();

    // A later load of the list (here through a filter change) that succeeds takes the text away.
    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Filters" }));
    fireEvent.change(screen.getByLabelText("Status filter"), { target: { value: "active" } });
    fireEvent.click(await screen.findByText("active-key"));
    expect(screen.queryByText("database is locked")).toBeNull();

    // The decision log is its own list; its failure stays through a write's failure and until it loads.
    expect(await screen.findByText("decision log unavailable")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByText("ERR_NOT_FOUND: saved memory item 3")).toBeTruthy();
    expect(screen.getByText("decision log unavailable")).toBeTruthy();
    decisionsFail = false;
    fireEvent.change(screen.getByLabelText("Status filter"), { target: { value: "all" } });
    fireEvent.click(await screen.findByText("old-key"));
    await waitFor(() => expect(screen.queryByText("decision log unavailable")).toBeNull());
  });
});
