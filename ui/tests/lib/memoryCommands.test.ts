import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as memory from "../../src/lib/memoryCommands";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

let fake: FakeIpc;
let events: number;
const count = () => (events += 1);

beforeEach(() => {
  fake = installFakeIpc();
  events = 0;
  window.addEventListener(memory.MEMORY_CHANGED_EVENT, count);
});
afterEach(() => {
  window.removeEventListener(memory.MEMORY_CHANGED_EVENT, count);
  removeFakeIpc();
});

const req = { any: "record", nested: { kept: null } } as never;

// wrapper call, command, arguments sent, whether a success raises the memory-changed event
const CASES: Array<[string, () => Promise<unknown>, string, Record<string, unknown>, boolean]> = [
  ["createProposal", () => memory.createProposal(req), "create_memory_proposal", { req }, true],
  ["listProposals", () => memory.listProposals(req), "list_memory_proposals", { req }, false],
  ["listProposalActors", () => memory.listProposalActors(), "list_memory_proposal_actors", {}, false],
  ["reviewProposal", () => memory.reviewProposal(4, req), "review_memory_proposal", { proposalId: 4, req }, true],
  ["applyProposal", () => memory.applyProposal(4, req), "apply_memory_proposal", { proposalId: 4, req }, true],
  ["revertProposal", () => memory.revertProposal(4, req), "revert_memory_proposal", { proposalId: 4, req }, true],
  ["listProposalActions", () => memory.listProposalActions(4), "list_memory_proposal_actions", { proposalId: 4 }, false],
  ["createItem", () => memory.createItem(req), "create_saved_memory_item", { req }, true],
  ["listItems", () => memory.listItems(req), "list_saved_memory_items", { req }, false],
  ["listDecisions", () => memory.listDecisions(req), "list_saved_memory_decisions", { req }, false],
  ["updateItem", () => memory.updateItem(9, req), "update_saved_memory_item", { itemId: 9, req }, true],
  ["deprecateItem", () => memory.deprecateItem(9), "deprecate_saved_memory_item", { itemId: 9 }, true],
  ["confirmItem", () => memory.confirmItem(9), "confirm_saved_memory_item", { itemId: 9 }, true],
  ["buildInjection", () => memory.buildInjection(req), "build_saved_memory_injection", { req }, false],
  ["getHealth", () => memory.getHealth(), "get_memory_health", {}, false],
  [
    "createInfluenceAssessment",
    () => memory.createInfluenceAssessment(req),
    "create_memory_influence_assessment",
    { req },
    true,
  ],
  ["getExplainabilityStats", () => memory.getExplainabilityStats(), "get_memory_explainability_stats", {}, false],
  ["exportBundle", () => memory.exportBundle(req), "export_memory_bundle", { req }, false],
  ["configureLocalApi", () => memory.configureLocalApi(req), "configure_local_memory_api", { req }, false],
  ["getLocalApiStatus", () => memory.getLocalApiStatus(), "get_local_memory_api_status", {}, false],
];

describe("memory command module", () => {
  it.each(CASES)("%s sends its command's arguments unchanged and raises the event only for writes", async (_, call, name, args, raises) => {
    fake.handlers[name] = () => 7;
    await call();
    expect(fake.calls).toEqual([[name, args]]);
    expect(events).toBe(raises ? 1 : 0);
  });

  it.each(CASES)("%s passes a rejection through as the backend's text and raises nothing", async (_, call, name) => {
    fake.handlers[name] = () => {
      throw "ERR_INVALID_STATUS: status must be accepted or rejected";
    };
    await expect(call()).rejects.toBe("ERR_INVALID_STATUS: status must be accepted or rejected");
    expect(events).toBe(0);
  });

  it("answers ids and records as the command gives them; the void writes drop the null answer", async () => {
    fake.handlers.create_memory_proposal = () => 12;
    fake.handlers.review_memory_proposal = () => null;
    expect(await memory.createProposal(req)).toBe(12);
    expect(await memory.reviewProposal(12, req)).toBeUndefined();
    expect(events).toBe(2);
  });

  it("raises the event after the command resolved, not before", async () => {
    let release!: (id: number) => void;
    fake.handlers.create_saved_memory_item = () => new Promise<number>((resolve) => (release = resolve));
    const pending = memory.createItem(req);
    await Promise.resolve();
    await Promise.resolve();
    expect(events).toBe(0);
    release(3);
    expect(await pending).toBe(3);
    expect(events).toBe(1);
  });
});
