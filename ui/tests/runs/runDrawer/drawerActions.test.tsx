// The run drawer while its own calls run: a judgment is recorded once and the drawer stays open until it has
// answered; a run whose texts are blank says that no output was captured.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import RunDetailDrawer from "../../../src/runs/runDrawer/RunDetailDrawer";
import { deferred, installBridge as installSharedBridge, type BridgeHandler } from "../../support/bridge";

// The page reads more than these tests are about: what no handler answers comes back empty.
const installBridge = (handlers: Record<string, BridgeHandler>) => installSharedBridge(handlers, { unhandled: "empty" });

function run(id: number, fields: Record<string, unknown> = {}) {
  return {
    id, created_at: "2026-01-01T00:00:00.000Z", updated_at: "2026-01-01T00:00:00.000Z", project_id: 1, thread_id: 1, session_id: null,
    mode: "local", provider: "local-ollama", model: "m", status: "succeeded", title: `Run ${id}`, request_json: null, context_pack: null,
    retrieval_json: null, output_text: null, output_json: null, error_text: null, duration_ms: null, tokens_in: null, tokens_out: null,
    ...fields,
  };
}

const SNAPSHOT = {
  selected_count: 1,
  payload: "- [global:tone] short answers",
  activation_trace: [{ id: 4, key: "tone", scope: "global", decision: "selected", reason: "pinned" }],
};

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__QUILLMARK_IPC__;
});

describe("the drawer's judgment", () => {
  it("records one assessment for a double click and cannot be closed until it has answered", async () => {
    // The replay's model call, answered as a local Ollama would.
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ message: { content: "A longer, warmer answer." } })));
    const assessment = deferred<unknown>();
    const original = run(3, { request_json: JSON.stringify({ user_content: "How should I answer?", saved_memory: SNAPSHOT }), output_text: "Short." });
    const calls = installBridge({
      get_run: (args) => (args.runId === 3 ? original : run(Number(args.runId), { output_text: "A longer, warmer answer." })),
      create_run_group: () => 5,
      append_run_group_item: () => 1,
      create_run: () => 41,
      finish_run: () => null,
      create_memory_influence_assessment: () => assessment.promise,
    });
    const onClose = vi.fn();
    render(
      <MemoryRouter>
        <RunDetailDrawer open runId={3} onClose={onClose} />
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByRole("tab", { name: "Memory (1)" }));
    fireEvent.click(screen.getByRole("button", { name: "Compare without saved memory" }));
    const result = within(await screen.findByTestId("replay-result"));
    const helpful = result.getByRole("button", { name: "helpful" });
    fireEvent.click(helpful);
    fireEvent.click(helpful);
    fireEvent.click(result.getByRole("button", { name: "harmful" }));
    expect(calls.filter(([name]) => name === "create_memory_influence_assessment")).toHaveLength(1);
    expect((helpful as HTMLButtonElement).disabled).toBe(true);

    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close run details" }));
    fireEvent.click(screen.getByTestId("run-drawer-backdrop"));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => assessment.resolve({ id: 1 }));
    expect((result.getByRole("button", { name: "helpful" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("a grouped run's outcome", () => {
  it.each([
    [{ status: "failed", error_text: "", output_text: null }, "No output captured yet."],
    [{ status: "failed", error_text: "  ", output_text: "partial answer" }, "partial answer"],
    [{ status: "failed", error_text: "Model timed out", output_text: "partial answer" }, "Model timed out"],
  ])("%j shows %s", async (fields, shown) => {
    installBridge({
      get_run: (args) => run(Number(args.runId), Number(args.runId) === 8 ? fields : {}),
      get_run_group_for_run: () => ({
        group: { id: 2, group_type: "compare", created_at: "2026-01-01T00:00:00.000Z" },
        items: [{ run_id: 8, model: null }],
      }),
    });
    render(
      <MemoryRouter>
        <RunDetailDrawer open runId={8} onClose={() => undefined} />
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByRole("tab", { name: "⚖️ Comparison (1)" }));
    expect(within(screen.getByTestId("group-run")).getByText(shown)).toBeTruthy();
  });
});
