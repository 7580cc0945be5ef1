// The comparison view's run cards say what each run left behind; a blank text counts as nothing captured.
import { afterEach, expect, it } from "vitest";
import { cleanup, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import ComparisonView from "../../../src/runs/comparison/ComparisonView";

function run(id: number, fields: Record<string, unknown>) {
  return {
    id, created_at: "2026-01-01T00:00:00.000Z", updated_at: "2026-01-01T00:00:00.000Z", project_id: 1, thread_id: 1, session_id: null,
    mode: "local", provider: "local-ollama", model: `m${id}`, status: "failed", title: `Run ${id}`, request_json: null, context_pack: null,
    retrieval_json: null, output_text: null, output_json: null, error_text: null, duration_ms: null, tokens_in: null, tokens_out: null,
    ...fields,
  };
}

afterEach(() => {
  cleanup();
  delete (window as { __QUILLMARK_IPC__?: unknown }).__QUILLMARK_IPC__;
});

it("shows the run's own text, and no empty box for a blank error or output", async () => {
  const runs = [
    run(1, { error_text: "" }),
    run(2, { error_text: "   ", output_text: "" }),
    run(3, { error_text: "model not found" }),
    run(4, { status: "succeeded", output_text: "An answer" }),
  ];
  window.__QUILLMARK_IPC__ = {
    invoke: async (name: string, args: Record<string, unknown>) => {
      if (name === "get_run_group") {
        return {
          group: { id: 7, group_type: "comparison", prompt_snapshot: "Q", context_snapshot: null, created_at: "2026-01-01T00:00:00.000Z" },
          items: runs.map((r) => ({ id: r.id, run_group_id: 7, run_id: r.id, provider: r.provider, model: r.model, status: r.status, created_at: r.created_at })),
        };
      }
      if (name === "get_run") return runs.find((r) => r.id === args.runId) ?? null;
      return name.startsWith("list_") ? [] : null;
    },
  };
  render(
    <MemoryRouter>
      <ComparisonView groupId={7} onBack={() => undefined} onOpenRun={() => undefined} />
    </MemoryRouter>,
  );
  const cards = await screen.findAllByTestId("comparison-run-card");
  const byModel = (model: string) => cards.find((card) => within(card).queryByRole("heading", { name: model }))!;
  expect(within(byModel("m1")).getByText("No output captured yet.")).toBeTruthy();
  expect(within(byModel("m2")).getByText("No output captured yet.")).toBeTruthy();
  expect(within(byModel("m3")).getByText("model not found")).toBeTruthy();
  expect(within(byModel("m4")).getByText("An answer")).toBeTruthy();
});
