import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import SearchView, { indexStatusLine } from "../../src/knowledge/Search";
import { annotationItem, orderByTime, proposalItem, runItem, searchDomain, type SearchResultItem } from "../../src/knowledge/searchDomains";
import { annotationLocation } from "../../src/knowledge/Annotations";
import { gridPreview, moveItem } from "../../src/knowledge/Curations";
import type { Annotation } from "../../src/types/knowledgeTypes";
import type { MemoryProposal } from "../../src/lib/memoryCommands";
import type { ModelRun } from "../../src/lib/runCommands";

function installBridge(answer: (name: string, args: Record<string, unknown>) => unknown) {
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => answer(name, args));
  Object.defineProperty(window, "__QUILLMARK_IPC__", { value: { invoke }, configurable: true });
  return invoke;
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, "__QUILLMARK_IPC__");
});

const EMPTY_RESPONSE = { hits: [], used_mode: "lexical", debug: null };

describe("search domains", () => {
  it.each([
    [null, null, null],
    [3, [3], 3],
  ])("project scope %s sends project_ids %j and annotation project %s", async (projectId, projectIds, annotationProject) => {
    const invoke = installBridge((name) => (name === "retrieve" ? EMPTY_RESPONSE : []));
    await searchDomain("messages", { query: "plan", projectId });
    await searchDomain("annotations", { query: "plan", projectId });
    expect(invoke).toHaveBeenCalledWith("retrieve", {
      request: { query: "plan", top_k: 50, mode: "lexical", scope: { project_ids: projectIds, thread_ids: null } },
    });
    expect(invoke).toHaveBeenCalledWith("list_annotations_global", {
      filter: { q: "plan", project_id: annotationProject, limit: 300, offset: 0 },
    });
  });

  it("keeps memory items whose listed fields hold the query in any case", async () => {
    installBridge(() => [
      { id: 1, key: "Tone", value: "short", type: "preference", scope: "project", scope_id: 4, tags: null, source_kind: "manual", status: "active", updated_at: "2024-01-01T00:00:00Z" },
      { id: 2, key: "other", value: "x", type: "rule", scope: "global", scope_id: null, tags: "TONE-ish", source_kind: "manual", status: "active", updated_at: "2024-01-02T00:00:00Z" },
      { id: 3, key: "none", value: "y", type: "rule", scope: "global", scope_id: null, tags: null, source_kind: "manual", status: "active", updated_at: "2024-01-03T00:00:00Z" },
    ]);
    const items = await searchDomain("memory", { query: "tone", projectId: 3 });
    expect(items.map((item) => [item.id, item.subtitle])).toEqual([
      ["memory-1", "preference | project:4 | active"],
      ["memory-2", "rule | global | active"],
    ]);
  });

  it.each([
    [{ model: "m1", provider: "p", mode: "chat" }, "Run #7 m1"],
    [{ model: null, provider: "p", mode: "chat" }, "Run #7 p"],
    [{ model: null, provider: null, mode: "chat" }, "Run #7 chat"],
  ])("a run is titled by model, provider or mode (%j)", (fields, title) => {
    const run = { id: 7, status: "done", title: null, output_text: null, error_text: "boom", request_json: "{}", updated_at: "t", ...fields };
    const item = runItem(run as unknown as ModelRun);
    expect([item.title, item.subtitle, item.body]).toEqual([title, "done | untitled", "boom"]);
  });

  it.each([
    ['{"target_name":"Project A"}', "Project A"],
    ['{"memory_item":{"key":"tone"}}', "tone"],
    ['{"other":1}', '{"other":1}'],
    ["not json", '"not json"'],
  ])("a proposal with payload %s reads %s", (payload, body) => {
    const proposal = { id: 1, proposal_type: "summary", status: "pending", target_scope: "global", payload_json: payload, created_at: "t" };
    expect(proposalItem(proposal as unknown as MemoryProposal).body).toBe(body);
  });

  it("dates an annotation by its creation time, since nothing writes updated_at", () => {
    const item = annotationItem({
      id: 5, target_type: "thread", target_id: 2, project_id: 1, thread_id: 2, title: "T", note: "n", tags: "a,b",
      kind: "annotation", created_at: "2024-01-01 00:00:00", updated_at: null,
    });
    expect([item.created_at, item.subtitle, item.body]).toEqual(["2024-01-01 00:00:00", "annotation | thread #2", "n\na,b"]);
  });

  it("orders newest first, a missing time last", () => {
    const item = (id: string, created_at: string | null) => ({ id, created_at }) as SearchResultItem;
    const ordered = orderByTime([item("a", null), item("b", "2024-01-01T00:00:00Z"), item("c", "2024-03-01 10:00:00")]);
    expect(ordered.map((entry) => entry.id)).toEqual(["c", "b", "a"]);
  });

  const inStep = { pending_changes: 0, catching_up: false, rebuilding: false };
  it.each([
    [{ exists: true, indexed_docs: 120, db_messages: 125, needs_rebuild: true, last_rebuild_at: null, ...inStep }, "Message index: 120/125 documents (rebuild recommended)"],
    [{ exists: false, indexed_docs: 0, db_messages: 0, needs_rebuild: false, last_rebuild_at: null, ...inStep }, "Message index: 0/0 documents (healthy)"],
    [{ exists: true, indexed_docs: 120, db_messages: 125, needs_rebuild: true, last_rebuild_at: null, ...inStep, catching_up: true }, "Message index: 120/125 documents (catching up)"],
    [{ exists: true, indexed_docs: 125, db_messages: 125, needs_rebuild: true, last_rebuild_at: null, ...inStep, catching_up: true, rebuilding: true }, "Message index: 125/125 documents (rebuilding)"],
  ])("the index line of %j", (status, line) => {
    expect(indexStatusLine(status)).toBe(line);
  });
});

describe("Search page", () => {
  it("with the Messages chip searches messages only, and a blank query does nothing", async () => {
    const invoke = installBridge((name) => {
      if (name === "retrieve") return EMPTY_RESPONSE;
      if (name === "get_index_status") return { exists: true, indexed_docs: 1, db_messages: 1, needs_rebuild: false, last_rebuild_at: null };
      return [];
    });
    render(
      <MemoryRouter>
        <SearchView />
      </MemoryRouter>,
    );
    await screen.findByText("Message index: 1/1 documents (healthy)");
    fireEvent.change(screen.getByLabelText("Search query"), { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Search" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Messages" }));
    fireEvent.change(screen.getByLabelText("Search query"), { target: { value: " plan " } });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await screen.findByText("No results found");
    const searched = invoke.mock.calls.map(([name]) => name).filter((name) => name !== "get_index_status" && name !== "list_projects");
    expect(searched).toEqual(["retrieve"]);
  });

  it("shows a failing domain's text and keeps the earlier results", async () => {
    let fail = false;
    installBridge((name) => {
      if (name === "get_index_status") return { exists: true, indexed_docs: 1, db_messages: 1, needs_rebuild: false, last_rebuild_at: null };
      if (name === "list_runs" && fail) throw "Failed to open runs";
      if (name === "list_annotations_global") return [{ id: 5, target_type: "curation", target_id: 2, project_id: null, thread_id: null, title: "Kept", note: null, tags: null, kind: "annotation", created_at: "2024-01-01 00:00:00", updated_at: null }];
      if (name === "retrieve") return EMPTY_RESPONSE;
      return [];
    });
    render(
      <MemoryRouter>
        <SearchView />
      </MemoryRouter>,
    );
    fireEvent.change(screen.getByLabelText("Search query"), { target: { value: "kept" } });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await screen.findByText("Kept");
    expect(screen.getByText("(no preview)")).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to open runs");
    await waitFor(() => expect(screen.getByText("Kept")).toBeTruthy());
  });
});

describe("annotation rows", () => {
  const base = { id: 1, project_id: 4, thread_id: 9, title: "t", note: null, tags: null, kind: "annotation", created_at: "", updated_at: null };
  const projects = [{ id: 4, origin: "chatgpt" }];
  it.each([
    [{ target_type: "message", target_id: 12 }, "/library/4/9?msg=12"],
    [{ target_type: "message", target_id: 12, thread_id: null }, null],
    [{ target_type: "thread", target_id: 9 }, "/library/4/9"],
    [{ target_type: "project", target_id: 4 }, "/library/4"],
    [{ target_type: "curation", target_id: 7 }, "/curations/7"],
    [{ target_type: "curation_item", target_id: 3 }, "/library/4/9"],
    [{ target_type: "thread", target_id: 9, project_id: 77 }, "/projects/77/9"],
    [{ target_type: "other", target_id: 1 }, null],
  ])("%j opens %s", (fields, location) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(annotationLocation({ ...base, ...fields } as Annotation, projects)).toBe(location);
  });
});

describe("evidence items", () => {
  it("shows 200 characters whole and cuts 201", () => {
    expect(gridPreview("a".repeat(200))).toBe("a".repeat(200));
    expect(gridPreview("a".repeat(201))).toBe(`${"a".repeat(200)}...`);
  });

  it("moves one item by one place", () => {
    expect(moveItem([10, 11, 12], 0, 1)).toEqual([11, 10, 12]);
    expect(moveItem([10, 11, 12], 2, 1)).toEqual([10, 12, 11]);
  });
});
