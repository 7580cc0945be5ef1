// The drawer and the timeline keep only the answers of what they show now.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import RunDetailDrawer from "../../src/runs/runDrawer/RunDetailDrawer";
import RunTimeline from "../../src/runs/timeline/RunTimeline";

interface Pending {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
}

/** A bridge whose answers the test gives by hand, in any order. */
function manualBridge() {
  const pending: Pending[] = [];
  window.__QUILLMARK_IPC__ = {
    invoke: (name, args) => new Promise((resolve) => pending.push({ name, args, resolve })),
  };
  const take = (name: string, match: (args: Record<string, unknown>) => boolean) => {
    const index = pending.findIndex((p) => p.name === name && match(p.args));
    if (index < 0) throw new Error(`no pending ${name}`);
    return pending.splice(index, 1)[0];
  };
  /** Answers every pending call, and every one they lead to, with `answer`. */
  const drain = async (answer: (p: Pending) => unknown) => {
    for (let round = 0; round < 10; round += 1) {
      const calls = pending.splice(0);
      if (calls.length === 0) return;
      await act(async () => {
        for (const call of calls) call.resolve(answer(call));
      });
    }
  };
  return { pending, take, drain };
}

function run(id: number, title: string) {
  return {
    id, created_at: "2026-01-01T00:00:00.000Z", updated_at: "2026-01-01T00:00:00.000Z", project_id: 1, thread_id: 1, session_id: null,
    mode: "offline", provider: null, model: null, status: "succeeded", title, request_json: null, context_pack: null, retrieval_json: null,
    output_text: null, output_json: null, error_text: null, duration_ms: null, tokens_in: null, tokens_out: null,
  };
}

const empty = (p: Pending) => (p.name.startsWith("list_") ? [] : null);

afterEach(() => {
  cleanup();
  delete window.__QUILLMARK_IPC__;
});

describe("the run drawer", () => {
  it("drops the answer for a run that is no longer shown", async () => {
    const bridge = manualBridge();
    const view = render(
      <MemoryRouter>
        <RunDetailDrawer open runId={1} onClose={() => undefined} />
      </MemoryRouter>,
    );
    const first = bridge.take("get_run", (args) => args.runId === 1);
    view.rerender(
      <MemoryRouter>
        <RunDetailDrawer open runId={2} onClose={() => undefined} />
      </MemoryRouter>,
    );
    await act(async () => bridge.take("get_run", (args) => args.runId === 2).resolve(run(2, "Second run")));
    await bridge.drain(empty);
    await screen.findByRole("heading", { name: "Second run" });
    await act(async () => first.resolve(run(1, "First run")));
    await bridge.drain(empty);
    expect(screen.queryByText("First run")).toBeNull();
    expect(screen.getByRole("heading", { name: "Second run" })).toBeTruthy();
  });

  it("drops what arrives after it closed", async () => {
    const bridge = manualBridge();
    const view = render(
      <MemoryRouter>
        <RunDetailDrawer open runId={1} onClose={() => undefined} />
      </MemoryRouter>,
    );
    const first = bridge.take("get_run", () => true);
    view.rerender(
      <MemoryRouter>
        <RunDetailDrawer open={false} runId={1} onClose={() => undefined} />
      </MemoryRouter>,
    );
    await act(async () => first.resolve(run(1, "Late run")));
    await bridge.drain(empty);
    expect(bridge.pending).toEqual([]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the memory tab", () => {
  it("offers no replay for a run without provider or model", async () => {
    const bridge = manualBridge();
    render(
      <MemoryRouter>
        <RunDetailDrawer open runId={3} onClose={() => undefined} />
      </MemoryRouter>,
    );
    const snapshot = { selected_count: 1, payload: "- [global:k] v", activation_trace: [{ id: 4, key: "k", scope: "global", decision: "selected", reason: "r" }] };
    await bridge.drain((p) => (p.name === "get_run" ? { ...run(3, "Old run"), model: "m", request_json: JSON.stringify({ saved_memory: snapshot }) } : empty(p)));
    fireEvent.click(await screen.findByRole("tab", { name: "Memory (1)" }));
    expect((screen.getByRole("button", { name: "Compare without saved memory" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Compare without this memory" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Why: r")).toBeTruthy();
  });
});

describe("the timeline", () => {
  it("drops proposals of runs it no longer shows", async () => {
    const bridge = manualBridge();
    const runA = { id: 1, created_at: "2026-01-01T10:00:00.000Z", status: "queued", model: "a", provider: null, mode: "offline" };
    const runB = { ...runA, id: 2, model: "b" };
    const props = { threadId: 7, sessions: [], onOpenRun: () => undefined, onOpenProposals: () => undefined };
    const view = render(<RunTimeline {...props} runs={[runA]} />);
    const stale = bridge.take("list_memory_proposals", () => true);
    view.rerender(<RunTimeline {...props} runs={[runB]} />);
    const proposal = (id: number, runId: number) => ({ id, created_at: "2026-01-01T11:00:00.000Z", proposal_type: "summary", status: "pending", source_run_id: runId });
    await act(async () => bridge.take("list_memory_proposals", () => true).resolve([proposal(20, 2)]));
    await bridge.drain(empty);
    await screen.findByText("Proposal #20");
    await act(async () => stale.resolve([proposal(10, 1)]));
    await bridge.drain(empty);
    expect(screen.queryByText("Proposal #10")).toBeNull();
    expect(screen.getByText("showing 2 / 2")).toBeTruthy();
  });
});
