import { describe, expect, it } from "vitest";
import {
  NEW_MEMORY_FORM,
  createItemRequest,
  editorFromItem,
  injectionRequest,
  promptForItem,
  typedNumber,
  updateItemRequest,
} from "../../src/memory/savedMemoryEditor";
import {
  CLEARED_SAVED_MEMORY_FILTERS,
  DEFAULT_SAVED_MEMORY_FILTERS,
  behaviourWarnings,
  confidenceLabel,
  conflictChip,
  countText,
  HARMFUL_WARNING,
  IRRELEVANT_WARNING,
  itemIdParam,
  listItemsRequest,
  savedMemoryFiltersActive,
  searchItems,
  selectionRate,
} from "../../src/memory/savedMemoryView";

describe("memory forms", () => {
  it("reads typed numbers only when the trimmed text is a finite number", () => {
    const cases: Array<[string, number | null]> = [["0.8", 0.8], [" 12 ", 12], ["high", null], ["", null], ["  ", null], ["Infinity", null], ["0", 0]];
    for (const [text, value] of cases) expect(typedNumber(text), JSON.stringify(text)).toBe(value);
  });

  it("builds the create request from the new-memory form", () => {
    const fields = { ...NEW_MEMORY_FORM, scope: "project", key: "  tone ", value: " short ", confidenceText: "high", sourceKind: "  ", tags: "  " };
    expect(createItemRequest(fields)).toEqual({
      type: "preference",
      scope: "project",
      scope_id: null,
      key: "tone",
      value: "short",
      confidence: null,
      pinned: false,
      source_kind: "manual",
      source_id: null,
      tags: null,
    });
    expect(createItemRequest({ ...fields, scope: "global", scopeIdText: "4", confidenceText: "0.8" })).toMatchObject({ scope_id: null, confidence: 0.8 });
    expect(createItemRequest({ ...fields, scope: "thread", scopeIdText: "4", tags: " a,b " })).toMatchObject({ scope_id: 4, tags: "a,b" });
  });

  it("round-trips an item through the editor into an update that sends every field", () => {
    const item = {
      type: "rule",
      scope: "thread",
      scope_id: 7,
      key: "k",
      value: "v",
      confidence: 0.84,
      status: "active",
      pinned: true,
      source_kind: "memory_proposal",
      source_id: 3,
      tags: null,
      expires_at: null,
    };
    const editor = editorFromItem(item);
    expect(editor).toMatchObject({ scopeIdText: "7", confidenceText: "0.84", sourceIdText: "3", tags: "", expiresAtText: "" });
    expect(updateItemRequest(editor)).toEqual({ ...item, expires_at: null, tags: null });
    expect(updateItemRequest({ ...editor, scope: "global", expiresAtText: " 2030-01-01T00:00:00Z " })).toMatchObject({
      scope_id: null,
      expires_at: "2030-01-01T00:00:00Z",
    });
  });

  it("builds the injection check with blank ids as null and the settings' limits", () => {
    expect(injectionRequest("", " ", "  ", { maxSavedMemories: 24, maxSavedMemoryChars: 32000 })).toEqual({
      project_id: null,
      thread_id: null,
      query: null,
      max_items: 24,
      max_chars: 32000,
    });
    expect(injectionRequest("3", "x", " hi ", { maxSavedMemories: 1, maxSavedMemoryChars: 200 })).toMatchObject({ project_id: 3, thread_id: null, query: "hi" });
    expect(promptForItem({ key: " tone", value: "short " })).toBe("tone\n\nshort");
  });
});

describe("memory list", () => {
  it("sends null for all, and pinned as true, false or null", () => {
    expect(listItemsRequest(DEFAULT_SAVED_MEMORY_FILTERS)).toEqual({ scope: null, type: null, status: null, pinned: null, limit: 500, offset: 0 });
    expect(listItemsRequest({ ...DEFAULT_SAVED_MEMORY_FILTERS, pin: "pinned", status: "active" })).toMatchObject({ pinned: true, status: "active" });
    expect(listItemsRequest({ ...DEFAULT_SAVED_MEMORY_FILTERS, pin: "unpinned" }).pinned).toBe(false);
  });

  it("clears filters to the active set, which still counts as filtered", () => {
    expect(CLEARED_SAVED_MEMORY_FILTERS.status).toBe("active");
    expect(savedMemoryFiltersActive(CLEARED_SAVED_MEMORY_FILTERS)).toBe(true);
    expect(savedMemoryFiltersActive(DEFAULT_SAVED_MEMORY_FILTERS)).toBe(false);
    expect(savedMemoryFiltersActive({ ...DEFAULT_SAVED_MEMORY_FILTERS, search: "  " })).toBe(false);
  });

  it("searches key, value, tags and source kind ignoring case", () => {
    const items = [
      { id: 1, key: "k", value: "v", tags: "Alpha,beta", source_kind: "manual" },
      { id: 2, key: "k", value: "v", tags: null, source_kind: "ALPHA-import" },
      { id: 3, key: "k", value: "v", tags: null, source_kind: "manual" },
    ];
    expect(searchItems(items, " alpha ").map((item) => item.id)).toEqual([1, 2]);
    expect(searchItems(items, "")).toHaveLength(3);
  });

  it("reads itemId only as a positive number", () => {
    expect(["12", "abc", "0", "-3", "", null].map((text) => itemIdParam(text))).toEqual([12, null, null, null, null, null]);
  });
});

describe("observed behaviour", () => {
  it("shows percentages and the selection rate", () => {
    expect([confidenceLabel(0.84), confidenceLabel(null), confidenceLabel(1)]).toEqual(["84%", "-", "100%"]);
    expect(selectionRate({ considered_count: 8, selected_count: 3 })).toBe("38%");
    expect(selectionRate({ considered_count: 0, selected_count: 0 })).toBe("n/a");
    expect(selectionRate(undefined)).toBe("n/a");
  });

  it("warns on harmful feedback for active items and on irrelevant over helpful", () => {
    expect(behaviourWarnings("active", { helpful_count: 1, irrelevant_count: 2 })).toEqual([IRRELEVANT_WARNING]);
    expect(behaviourWarnings("deprecated", { harmful_count: 2 })).toEqual([]);
    expect(behaviourWarnings("active", { harmful_count: 1, helpful_count: 1, irrelevant_count: 1 })).toEqual([HARMFUL_WARNING]);
    expect(behaviourWarnings("active", undefined)).toEqual([]);
  });

  it("words the conflict chip by number", () => {
    expect([conflictChip(1), conflictChip(3)]).toEqual(["Resolve 1 conflict", "Resolve 3 conflicts"]);
  });

  it("counts in the singular only for exactly one", () => {
    expect([0, 1, 2].map((count) => countText(count, "pending proposal", "pending proposals"))).toEqual([
      "0 pending proposals",
      "1 pending proposal",
      "2 pending proposals",
    ]);
  });
});
