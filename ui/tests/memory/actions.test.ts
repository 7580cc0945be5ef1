import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildAnnotationAction,
  buildCreateProposalAction,
  buildMenuSeparator,
  formatShortDate,
  formatShortTime,
} from "../../src/memory/actions";
import { MEMORY_CHANGED_EVENT } from "../../src/lib/memoryCommands";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

let fake: FakeIpc;
beforeEach(() => {
  fake = installFakeIpc();
});
afterEach(() => {
  removeFakeIpc();
  vi.restoreAllMocks();
});

describe("row actions", () => {
  it("Add Annotation hands the target, scope and defaults to the host, and does nothing without one", () => {
    const openModal = vi.fn();
    buildAnnotationAction({ id: 4, name: "P" }, "project", { openModal }).onClick();
    buildAnnotationAction({ id: 5 }, "thread", { openModal, defaultTitle: "Thread Annotation", kind: "note" }).onClick();
    expect(openModal.mock.calls).toEqual([
      [{ id: 4 }, "project", { defaultTitle: "", kind: "annotation" }],
      [{ id: 5 }, "thread", { defaultTitle: "Thread Annotation", kind: "note" }],
    ]);
    expect(buildAnnotationAction({ id: 4 }, "project").label).toBe("Add Annotation");
    expect(() => buildAnnotationAction({ id: 4 }, "project").onClick()).not.toThrow();
  });

  it.each([
    ["its name", { id: 3, name: "Alpha", title: "T" }, "Alpha"],
    ["its title", { id: 3, name: "", title: "Kickoff" }, "Kickoff"],
    ["a made-up name", { id: 3 }, "scope-project-3"],
  ])("Create Proposal with a dialog seeds it with %s", (_, target, name) => {
    const openModal = vi.fn();
    const entry = buildCreateProposalAction(target, "project", { openModal });
    expect(entry.label).toBe("Create Proposal");
    entry.onClick();
    expect(openModal).toHaveBeenCalledWith({
      targetScope: "project",
      targetId: 3,
      targetName: name,
      sourceRunId: null,
      defaultProposalType: "summary",
      payload: {
        kind: "localized_scope_proposal",
        scope: "project",
        target_id: 3,
        target_name: name,
        requested_actions: ["extract_summary", "normalize_metadata", "link_related_context"],
      },
    });
    expect(fake.calls).toEqual([]);
  });

  it("Create Proposal without a dialog creates at once, raising no memory event", async () => {
    const events = vi.fn();
    window.addEventListener(MEMORY_CHANGED_EVENT, events);
    fake.handlers.create_memory_proposal = () => 9;
    const onSuccess = vi.fn();
    buildCreateProposalAction({ id: 2, title: "T" }, "thread", { payload: { kind: "x" }, sourceRunId: 6, onSuccess }).onClick();
    await vi.waitFor(() => expect(onSuccess).toHaveBeenCalledWith(9));
    expect(fake.calls).toEqual([
      ["create_memory_proposal", { req: { proposal_type: "summary", source_run_id: 6, target_scope: "thread", payload_json: '{"kind":"x"}' } }],
    ]);
    expect(events).not.toHaveBeenCalled();
    window.removeEventListener(MEMORY_CHANGED_EVENT, events);
  });

  it("a failed direct create goes to the console and to onError", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.create_memory_proposal = () => {
      throw "No open capsule";
    };
    const onError = vi.fn();
    buildCreateProposalAction({ id: 2 }, "global", { onError }).onClick();
    await vi.waitFor(() => expect(onError).toHaveBeenCalledWith("No open capsule"));
    expect(logged).toHaveBeenCalledWith("Failed to create global proposal:", "No open capsule");
  });

  it("the separator entry is flagged and inert", () => {
    const entry = buildMenuSeparator();
    expect(entry.separator).toBe(true);
    expect(() => entry.onClick()).not.toThrow();
  });

  it("formats dates and times in US English", () => {
    const time = new Date(2026, 1, 23, 15, 7);
    expect(formatShortDate(time)).toBe("Feb 23, 2026");
    expect(formatShortTime(time).replace(/\u202f/g, " ")).toBe("3:07 PM");
    expect(formatShortDate(time.toISOString())).toBe("Feb 23, 2026");
  });
});
