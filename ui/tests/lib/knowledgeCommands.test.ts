import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as knowledge from "../../src/lib/knowledgeCommands";
import { WORKSPACE_HANDOFF_KEY, workspaceHandoff } from "../../src/lib/workspaceHandoff";
import { KNOWLEDGE_CHANGED_EVENT } from "../../src/lib/windowEvents";

type Invoke = ReturnType<typeof vi.fn>;

function installBridge(answer: (name: string, args: Record<string, unknown>) => Promise<unknown>): Invoke {
  const invoke = vi.fn(answer);
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  return invoke;
}

function countEvents(): { count: () => number; stop: () => void } {
  let seen = 0;
  const listener = () => {
    seen += 1;
  };
  window.addEventListener(KNOWLEDGE_CHANGED_EVENT, listener);
  return { count: () => seen, stop: () => window.removeEventListener(KNOWLEDGE_CHANGED_EVENT, listener) };
}

afterEach(() => {
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

// Each call, the command and arguments it must send, and whether it announces a change.
const CALLS: Array<[string, () => Promise<unknown>, string, Record<string, unknown>, boolean]> = [
  ["retrieve", () => knowledge.retrieve({ query: "q", top_k: 5 }), "retrieve", { request: { query: "q", top_k: 5 } }, false],
  ["getIndexStatus", () => knowledge.getIndexStatus(), "get_index_status", {}, false],
  ["rebuildIndex", () => knowledge.rebuildIndex(), "rebuild_fulltext_index", {}, true],
  ["importAiExport", () => knowledge.importAiExport("claude", "/x.zip"), "import_ai_export", { provider: "claude", path: "/x.zip" }, true],
  ["listAssets", () => knowledge.listAssets("grok"), "list_source_assets", { sourceProvider: "grok", limit: 500, offset: 0 }, false],
  ["listAssets (all)", () => knowledge.listAssets(null, 20, 40), "list_source_assets", { sourceProvider: null, limit: 20, offset: 40 }, false],
  ["getAssetDataUrl", () => knowledge.getAssetDataUrl(4), "get_source_asset_data_url", { assetId: 4 }, false],
  ["listAnnotationsForTarget", () => knowledge.listAnnotationsForTarget("thread", 3), "list_annotations_for_target", { targetType: "thread", targetId: 3, kind: null }, false],
  ["listAnnotationsForTarget (kind)", () => knowledge.listAnnotationsForTarget("thread", 3, "fragment"), "list_annotations_for_target", { targetType: "thread", targetId: 3, kind: "fragment" }, false],
  ["listAnnotationsGlobal", () => knowledge.listAnnotationsGlobal({ q: "x", limit: 5 }), "list_annotations_global", { filter: { q: "x", limit: 5 } }, false],
  ["createAnnotation", () => knowledge.createAnnotation({ targetType: "message", targetId: 9, title: "T", note: null }), "create_annotation", { targetType: "message", targetId: 9, title: "T", note: null }, true],
  ["deleteAnnotation", () => knowledge.deleteAnnotation(7), "delete_annotation", { id: 7 }, true],
  ["listEvidenceSets", () => knowledge.listEvidenceSets(), "list_curations", {}, false],
  ["createEvidenceSet", () => knowledge.createEvidenceSet("Set", null), "create_curation", { name: "Set", description: null }, true],
  ["updateEvidenceSet", () => knowledge.updateEvidenceSet(2, "New", null), "update_curation", { id: 2, name: "New", description: null }, true],
  ["deleteEvidenceSet", () => knowledge.deleteEvidenceSet(2), "delete_curation", { id: 2 }, true],
  ["listEvidenceItems", () => knowledge.listEvidenceItems(2), "list_curation_items", { curationId: 2 }, false],
  ["addEvidenceItem", () => knowledge.addEvidenceItem({ curationId: 2, sourceMessageId: 5, note: null, sortOrder: null, groupId: null }), "add_curation_item", { curationId: 2, sourceMessageId: 5, note: null, sortOrder: null, groupId: null }, true],
  ["removeEvidenceItem", () => knowledge.removeEvidenceItem(8), "remove_curation_item", { itemId: 8 }, true],
  ["reorderEvidenceItems", () => knowledge.reorderEvidenceItems(2, [12, 10, 11]), "reorder_curation_items", { curationId: 2, orderedItemIds: [12, 10, 11] }, true],
  ["createFragment", () => knowledge.createFragment({ projectId: 1, threadId: 2, title: "F" }), "create_memory_fragment", { projectId: 1, threadId: 2, title: "F" }, true],
  ["listFragments", () => knowledge.listFragments({ projectId: null, tagQuery: "a" }), "list_memory_fragments", { projectId: null, tagQuery: "a" }, false],
];

describe("knowledge commands", () => {
  it.each(CALLS)("%s sends its command and arguments", async (_name, call, command, args, announces) => {
    const invoke = installBridge(async () => "answer");
    const events = countEvents();
    await expect(call()).resolves.toBe("answer");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, args);
    expect(events.count()).toBe(announces ? 1 : 0);
    events.stop();
  });

  it.each(CALLS.filter((entry) => entry[4]))("a failed %s rejects with the text and announces nothing", async (_n, call) => {
    installBridge(async () => {
      throw "FOREIGN KEY constraint failed";
    });
    const events = countEvents();
    await expect(call()).rejects.toBe("FOREIGN KEY constraint failed");
    expect(events.count()).toBe(0);
    events.stop();
  });

  it("the import announces the change before its summary reaches the caller", async () => {
    installBridge(async () => "Imported 2 ChatGPT conversations and 0 media assets.");
    const order: string[] = [];
    const listener = () => order.push("event");
    window.addEventListener(KNOWLEDGE_CHANGED_EVENT, listener);
    await knowledge.importAiExport("chatgpt", "/e.zip").then((text) => order.push(text));
    window.removeEventListener(KNOWLEDGE_CHANGED_EVENT, listener);
    expect(order).toEqual(["event", "Imported 2 ChatGPT conversations and 0 media assets."]);
  });
});

describe("workspace hand-off", () => {
  const hit = {
    message_id: 3,
    thread_id: 2,
    project_id: 1,
    project_name: "P",
    thread_title: "T",
    content: "hello",
    created_at: "2024-05-01T10:00:00+00:00",
    score: 1.5,
    source: "message",
    score_components: null,
  };

  beforeEach(() => sessionStorage.clear());

  it("is stored with version 1 and read exactly once", () => {
    const entry = { query: null, hits: [hit], created_at_iso: "2024-05-01T10:00:00.000Z" };
    workspaceHandoff.write(entry);
    expect(JSON.parse(sessionStorage.getItem(WORKSPACE_HANDOFF_KEY) ?? "null")).toEqual({ version: 1, value: entry });
    expect(workspaceHandoff.read()).toEqual(entry);
    expect(workspaceHandoff.read()).toBeNull();
  });

  it.each([
    ["version 2", JSON.stringify({ version: 2, value: { query: "q", hits: [], created_at_iso: "t" } })],
    ["hits not a list", JSON.stringify({ version: 1, value: { query: "q", hits: {}, created_at_iso: "t" } })],
    ["a numeric query", JSON.stringify({ version: 1, value: { query: 5, hits: [], created_at_iso: "t" } })],
    ["no time", JSON.stringify({ version: 1, value: { query: "q", hits: [] } })],
    ["text that is not JSON", "{oops"],
  ])("an entry with %s is removed and answers nothing", (_name, text) => {
    sessionStorage.setItem(WORKSPACE_HANDOFF_KEY, text);
    expect(workspaceHandoff.read()).toBeNull();
    expect(sessionStorage.getItem(WORKSPACE_HANDOFF_KEY)).toBeNull();
  });

  it("answers nothing when session storage cannot be reached", () => {
    vi.spyOn(window, "sessionStorage", "get").mockImplementation(() => {
      throw new Error("blocked");
    });
    expect(() => workspaceHandoff.write({ query: "q", hits: [], created_at_iso: "t" })).not.toThrow();
    expect(workspaceHandoff.read()).toBeNull();
  });
});
