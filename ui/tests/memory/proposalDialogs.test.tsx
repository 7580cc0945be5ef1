import { createElement as h } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import CreateProposalModal, { type CreateProposalSeed } from "../../src/memory/CreateProposalModal";
import CreateMemoryProposalFromMessageModal, {
  SaveResponseAsMemoryModal,
  type MemoryMessage,
} from "../../src/memory/CreateMemoryProposalFromMessageModal";
import type { CreateMemoryProposalRequest, CreateSavedMemoryItemRequest } from "../../src/lib/memoryCommands";

afterEach(cleanup);

function field(label: string): HTMLInputElement {
  return screen.getByLabelText(label) as HTMLInputElement;
}
function type(label: string, value: string) {
  fireEvent.change(field(label), { target: { value } });
}
function button(name: string): HTMLButtonElement {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

const THREAD_SEED: CreateProposalSeed = {
  targetScope: "thread",
  targetId: 42,
  targetName: "Kickoff notes",
  sourceRunId: 5,
  defaultProposalType: "summary",
  payload: {
    kind: "thread_localized_analysis",
    target_thread_id: 42,
    requested_actions: ["thread_summary", "entity_extraction", "reference_link_suggestions"],
  },
};

describe("Create Proposal dialog", () => {
  let created: CreateMemoryProposalRequest[];
  let onCreate: (req: CreateMemoryProposalRequest) => Promise<number>;
  let onCreated: Mock<(id: number) => void>;
  let onClose: Mock<() => void>;

  beforeEach(() => {
    created = [];
    onCreate = async (req) => {
      created.push(req);
      return 17;
    };
    onCreated = vi.fn<(id: number) => void>();
    onClose = vi.fn<() => void>();
  });

  const open = (seed: CreateProposalSeed | null = THREAD_SEED) =>
    render(h(CreateProposalModal, { isOpen: true, seed, onClose, onCreate: (req) => onCreate(req), onCreated }));

  it("starts from the seed with the three default lines and writes the box's lines over the seed's actions", async () => {
    open();
    expect(field("Type").value).toBe("summary");
    expect(field("Scope").value).toBe("thread");
    expect(field("Target Id").value).toBe("42");
    expect(field("Source Run Id (optional)").value).toBe("5");
    expect(field("Requested Actions (one per line)").value).toBe("extract_summary\nnormalize_metadata\nlink_related_context");
    expect(screen.getByText("target id: 42 | Kickoff notes")).toBeTruthy();
    type("Requested Actions (one per line)", "  first  \n\n second\n   ");
    type("Notes (optional)", "  check the dates ");
    fireEvent.click(button("Create"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith(17));
    expect(onClose).toHaveBeenCalled();
    expect(created).toHaveLength(1);
    expect(created[0]).toMatchObject({ proposal_type: "summary", source_run_id: 5, target_scope: "thread" });
    const payload = JSON.parse(created[0].payload_json);
    expect(Object.keys(payload)).toEqual(["kind", "target_thread_id", "requested_actions", "target_scope", "target_id", "target_name", "notes"]);
    expect(payload).toEqual({
      kind: "thread_localized_analysis",
      target_thread_id: 42,
      requested_actions: ["first", "second"],
      target_scope: "thread",
      target_id: 42,
      target_name: "Kickoff notes",
      notes: "check the dates",
    });
  });

  it.each([
    ["an emptied box gives no actions; empty notes and run id go out as null", "0", "", "", { target_id: 0, requested_actions: [], notes: null }, null],
    ["a run id that is no number goes out as null", "7", "run-x", "a", { target_id: 7, requested_actions: ["a"] }, null],
  ])("%s", async (_, targetId, runText, actions, expected, runId) => {
    open();
    type("Target Id", targetId);
    type("Source Run Id (optional)", runText);
    type("Requested Actions (one per line)", actions);
    fireEvent.click(button("Create"));
    await waitFor(() => expect(created).toHaveLength(1));
    expect(created[0].source_run_id).toBe(runId);
    expect(JSON.parse(created[0].payload_json)).toMatchObject(expected);
  });

  it("does nothing for a target id that is no number and is disabled for an empty one", async () => {
    open();
    type("Target Id", "abc");
    fireEvent.click(button("Create"));
    type("Target Id", "  ");
    expect(button("Create").disabled).toBe(true);
    expect(screen.getByText("target id: 42 | Kickoff notes")).toBeTruthy();
    await Promise.resolve();
    expect(created).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("shows the backend's refusal, stays open with the inputs and can create again", async () => {
    let refuse = true;
    onCreate = async (req) => {
      if (refuse) throw "ERR_INVALID_PAYLOAD: payload_json must be valid JSON";
      created.push(req);
      return 3;
    };
    open();
    type("Notes (optional)", "keep me");
    fireEvent.click(button("Create"));
    expect((await screen.findByRole("alert")).textContent).toBe("ERR_INVALID_PAYLOAD: payload_json must be valid JSON");
    expect(onClose).not.toHaveBeenCalled();
    expect(field("Notes (optional)").value).toBe("keep me");
    expect(button("Create").disabled).toBe(false);
    refuse = false;
    fireEvent.click(button("Create"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith(3));
  });

  it("keeps what was typed when the opener hands a new but equal seed on each render", () => {
    const view = open({ ...THREAD_SEED });
    type("Notes (optional)", "typed");
    view.rerender(h(CreateProposalModal, { isOpen: true, seed: { ...THREAD_SEED }, onClose, onCreate, onCreated }));
    expect(field("Notes (optional)").value).toBe("typed");
    // Closing and opening again starts from the seed.
    view.rerender(h(CreateProposalModal, { isOpen: false, seed: THREAD_SEED, onClose, onCreate, onCreated }));
    view.rerender(h(CreateProposalModal, { isOpen: true, seed: THREAD_SEED, onClose, onCreate, onCreated }));
    expect(field("Notes (optional)").value).toBe("");
  });
});

const MESSAGE: MemoryMessage = {
  id: 31,
  role: "assistant",
  content: `  ${"a".repeat(100)}  `,
  created_at: "2026-02-23T15:07:00.000Z",
};

describe("message dialogs", () => {
  it("builds the saved-memory proposal with its key order, cuts and nulls", async () => {
    const requests: CreateMemoryProposalRequest[] = [];
    const onCreated = vi.fn();
    render(
      h(CreateMemoryProposalFromMessageModal, {
        isOpen: true,
        message: { ...MESSAGE, content: "b".repeat(2000) },
        defaultScope: "thread",
        selectedProjectId: 3,
        selectedThreadId: 7,
        sourceRunId: 11,
        onClose: () => {},
        onCreate: async (req) => (requests.push(req), 21),
        onCreated,
      }),
    );
    expect(field("Scope").value).toBe("thread");
    expect(field("Proposal key").value).toBe("b".repeat(80));
    expect(field("Confidence").value).toBe("0.7");
    type("Tags", "  ");
    type("Reviewer notes", "");
    type("Confidence", "");
    fireEvent.click(button("Create Proposal"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith(21));
    expect(requests[0]).toMatchObject({ proposal_type: "saved_memory", source_run_id: 11, target_scope: "thread" });
    const payload = JSON.parse(requests[0].payload_json);
    expect(Object.keys(payload)).toEqual(["kind", "target_scope", "target_id", "notes", "memory_item", "evidence", "requested_actions"]);
    expect(payload.target_id).toBe(7);
    expect(payload.notes).toBeNull();
    expect(payload.memory_item).toEqual({
      type: "heuristic",
      scope: "thread",
      scope_id: 7,
      key: "b".repeat(80),
      value: "b".repeat(2000),
      confidence: 0,
      source_kind: "message",
      source_id: 31,
      tags: null,
    });
    expect(payload.evidence).toEqual({
      message_id: 31,
      role: "assistant",
      created_at: "2026-02-23T15:07:00.000Z",
      excerpt: "b".repeat(1200),
    });
    expect(payload.requested_actions).toEqual(["review_answer_for_durable_memory", "edit_before_apply", "confirm_scope"]);
  });

  it("uses the global scope with target 0 and no scope id when the default scope has no selection", async () => {
    const requests: CreateMemoryProposalRequest[] = [];
    render(
      h(CreateMemoryProposalFromMessageModal, {
        isOpen: true,
        message: MESSAGE,
        defaultScope: "project",
        selectedProjectId: null,
        selectedThreadId: null,
        onClose: () => {},
        onCreate: async (req) => (requests.push(req), 1),
      }),
    );
    expect(field("Scope").value).toBe("global");
    expect(field("Proposed memory value").value).toBe("a".repeat(100));
    // The Project scope without a selected project cannot be used.
    fireEvent.change(field("Scope"), { target: { value: "project" } });
    expect(screen.getByText("This scope is unavailable until a matching project is selected.")).toBeTruthy();
    expect(button("Create Proposal").disabled).toBe(true);
    fireEvent.change(field("Scope"), { target: { value: "global" } });
    fireEvent.click(button("Create Proposal"));
    await waitFor(() => expect(requests).toHaveLength(1));
    const payload = JSON.parse(requests[0].payload_json);
    expect([payload.target_id, payload.memory_item.scope_id, requests[0].source_run_id]).toEqual([0, null, null]);
  });

  it("opens an empty message with the key message-<id>, an empty value and creation disabled", () => {
    render(
      h(CreateMemoryProposalFromMessageModal, {
        isOpen: true,
        message: { ...MESSAGE, content: "   " },
        defaultScope: "global",
        onClose: () => {},
        onCreate: async () => 1,
      }),
    );
    expect(field("Proposal key").value).toBe("message-31");
    expect(field("Proposed memory value").value).toBe("");
    expect(button("Create Proposal").disabled).toBe(true);
  });

  it.each([
    ["a refusal text", "ERR_INVALID_SCOPE: project/thread scope requires scope_id", "ERR_INVALID_SCOPE: project/thread scope requires scope_id"],
    ["an error object", new Error("network down"), "network down"],
    ["nothing to show", undefined, "Failed to save memory."],
  ])("the save dialog shows %s and keeps its inputs", async (_, failure, shown) => {
    const onSaved = vi.fn();
    const onClose = vi.fn();
    render(
      h(SaveResponseAsMemoryModal, {
        isOpen: true,
        message: MESSAGE,
        defaultScope: "global",
        onClose,
        onSave: async () => {
          throw failure;
        },
        onSaved,
      }),
    );
    type("Memory key", "tone");
    fireEvent.click(button("Save Memory"));
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
    expect(field("Memory key").value).toBe("tone");
    expect(onClose).not.toHaveBeenCalled();
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("the save dialog sends the item request with its own defaults", async () => {
    const requests: CreateSavedMemoryItemRequest[] = [];
    const onSaved = vi.fn();
    render(
      h(SaveResponseAsMemoryModal, {
        isOpen: true,
        message: MESSAGE,
        defaultScope: "project",
        selectedProjectId: 4,
        onClose: () => {},
        onSave: async (req) => (requests.push(req), 8),
        onSaved,
      }),
    );
    expect(field("Confidence").value).toBe("0.75");
    expect(field("Tags").value).toBe("chat-action");
    fireEvent.click(screen.getByLabelText("Pinned"));
    fireEvent.click(button("Save Memory"));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(8));
    expect(requests).toEqual([
      {
        type: "heuristic",
        scope: "project",
        scope_id: 4,
        key: "a".repeat(80),
        value: "a".repeat(100),
        confidence: 0.75,
        source_kind: "message",
        source_id: 31,
        tags: "chat-action",
        pinned: true,
      },
    ]);
  });
});
