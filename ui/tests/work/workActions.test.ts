import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createWorkActions, type WorkActionContext } from "../../src/work/workActions";
import type { SourceAsset } from "../../src/types/knowledgeTypes";
import { filterAssets, formatAssetSize } from "../../src/work/mediaAssets";

let calls: Array<[string, Record<string, unknown>]>;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  calls = [];
  answers = {};
  window.__QUILLMARK_IPC__ = {
    async invoke(name, args) {
      calls.push([name, args]);
      const answer = answers[name];
      return answer ? answer(args) : null;
    },
  };
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

afterEach(() => {
  delete window.__QUILLMARK_IPC__;
  vi.restoreAllMocks();
});

function context(patch: Partial<WorkActionContext> = {}) {
  const seen = { busy: [] as boolean[], errors: [] as Array<string | null>, refreshed: 0 };
  const ctx: WorkActionContext = {
    selectedProjectId: 1,
    selectedThreadId: 2,
    setBusy: (busy) => seen.busy.push(busy),
    setError: (error) => seen.errors.push(error),
    refreshProjects: async () => {
      seen.refreshed += 1;
    },
    selectProject: () => undefined,
    selectThread: () => undefined,
    setThreads: () => undefined,
    setMessages: () => undefined,
    ...patch,
  };
  return { ctx, seen };
}

describe("the import handler", () => {
  it.each([
    ["a cancelled dialog", null],
    ["a list of files", ["/a/chatgpt.zip", "/b/chatgpt.zip"]],
  ])("starts nothing after %s", async (_label, answer) => {
    answers["plugin:dialog|open"] = () => answer;
    const { ctx, seen } = context();
    await expect(createWorkActions(ctx).handleImport()).resolves.toBeNull();
    expect(calls.map(([name]) => name)).toEqual(["plugin:dialog|open"]);
    expect(calls[0][1]).toEqual({ options: { multiple: false, filters: [{ name: "AI exports", extensions: ["zip", "json"] }] } });
    expect(seen).toEqual({ busy: [], errors: [], refreshed: 0 });
  });

  it("guesses the provider from a chosen path, logs and answers the result, and refreshes the projects", async () => {
    answers["plugin:dialog|open"] = () => "/home/u/Exports/OpenAI/export.zip";
    answers.import_ai_export = () => "Imported 2 ChatGPT conversations and 0 media assets.";
    const { ctx, seen } = context();
    await expect(createWorkActions(ctx).handleImport()).resolves.toBe("Imported 2 ChatGPT conversations and 0 media assets.");
    expect(calls[1]).toEqual(["import_ai_export", { provider: "chatgpt", path: "/home/u/Exports/OpenAI/export.zip" }]);
    expect(console.log).toHaveBeenCalledWith("Imported 2 ChatGPT conversations and 0 media assets.");
    expect(seen).toEqual({ busy: [true, false], errors: [null], refreshed: 1 });
  });

  it("says when no provider can be guessed and sends nothing", async () => {
    const { ctx, seen } = context();
    await createWorkActions(ctx).handleImport({ path: "/tmp/export.zip" });
    expect(calls).toEqual([]);
    expect(seen.errors).toEqual(["Could not determine export provider."]);
  });

  it.each([
    ["a failure, logged as an error", "Failed to read archive: not a zip archive", "error"],
    ["a cancellation, logged as what happened", "Import cancelled", "log"],
  ] as const)("passes %s on to the dialog and sets no page error", async (_label, reason, logged) => {
    answers.import_ai_export = () => {
      throw reason;
    };
    const { ctx, seen } = context();
    await expect(createWorkActions(ctx).handleImport({ provider: "claude", path: "/tmp/x.zip" })).rejects.toBe(reason);
    if (logged === "error") expect(console.error).toHaveBeenCalledWith("Import error:", reason);
    else expect(console.error).not.toHaveBeenCalled();
    expect(seen).toEqual({ busy: [true, false], errors: [], refreshed: 0 });
  });
});

describe("the other handlers", () => {
  it("show their own text, clear busy and pass the failure on", async () => {
    answers.update_message_content = () => {
      throw "Only messages of manual threads can be edited";
    };
    const { ctx, seen } = context();
    await expect(createWorkActions(ctx).handleEditMessage(5, "x")).rejects.toBe("Only messages of manual threads can be edited");
    expect(seen.errors).toEqual(["Failed to update message."]);
    expect(seen.busy).toEqual([true, false]);
  });

  it("refuse a blank project name before any call and skip a blank new project", async () => {
    const { ctx } = context();
    const actions = createWorkActions(ctx);
    await expect(actions.handleRenameProject(1, "  ")).rejects.toThrow("Project name cannot be empty");
    await actions.handleCreateProject("   ");
    expect(calls).toEqual([]);
  });
});

describe("media panel rules", () => {
  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1024 * 1024 * 2.25, "2.3 MB"],
  ])("shows %i bytes as %s", (bytes, text) => {
    expect(formatAssetSize(bytes)).toBe(text);
  });

  it("searches name, path, provider and export but not the media type", () => {
    const asset = (id: number, patch: Partial<SourceAsset>): SourceAsset => ({
      id,
      source_provider: "chatgpt",
      source_export: null,
      source_path: "files/a",
      file_name: "a",
      mime_type: "image/png",
      sha256: "",
      size_bytes: 1,
      stored_path: "",
      linked_thread_id: null,
      linked_message_id: null,
      created_at: "",
      ...patch,
    });
    const assets = [
      asset(1, { file_name: "photo.PNG" }),
      asset(2, { source_path: "dalle/x.png" }),
      asset(3, { source_export: "Export-png.zip" }),
      asset(4, { file_name: "clip", mime_type: "image/png" }),
    ];
    expect(filterAssets(assets, " png ").map((a) => a.id)).toEqual([1, 2, 3]);
    expect(filterAssets(assets, "").map((a) => a.id)).toEqual([1, 2, 3, 4]);
  });
});
