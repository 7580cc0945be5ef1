import { describe, expect, it } from "vitest";
import { DEFAULT_CONTROL_SETTINGS, type ContextPackSettings } from "../../src/lib/appSettings";
import { builtinProviders, type ModelProvider } from "../../src/lib/providers";
import {
  askAiSystemMessage,
  buildAskAiContext,
  contextBadge,
  initialAskAiProvider,
  isRemoteBlocked,
  messageContextSeed,
  promptWithSeed,
  threadContextBudget,
  type ContextInput,
  type ContextSources,
  type MemoryInjectionQuery,
  type RetrievalQuery,
} from "../../src/work/askAiContext";
import type { Message, Project, ProjectWorkspaceOverview } from "../../src/types/workTypes";

const limits: ContextPackSettings = { ...DEFAULT_CONTROL_SETTINGS.contextPack };

function message(id: number, role: string, content: string): Message {
  return { id, role, content, created_at: "2026-01-01T00:00:00Z" };
}

const project: Project = {
  id: 7,
  name: "Garden",
  description: null,
  created_at: "2026-01-01T00:00:00Z",
  origin: "manual",
  message_count: 0,
};

const overview: ProjectWorkspaceOverview = {
  project_id: 7,
  thread_count: 2,
  copied_thread_count: 1,
  message_count: 9,
  project_note_count: 3,
  thread_note_count: 4,
  active_memory_count: 5,
  pending_memory_proposal_count: 6,
};

function recordingSources(payload = "- likes tomatoes", selected = 1) {
  const seen: { memory: MemoryInjectionQuery[]; retrieval: RetrievalQuery[] } = { memory: [], retrieval: [] };
  const sources: ContextSources = {
    async buildInjection(request) {
      seen.memory.push(request);
      return { selected_count: selected, payload };
    },
    async retrieve(request) {
      seen.retrieval.push(request);
      return {
        hits: [
          { project_name: "Garden", thread_title: "Beds", message_id: 41, content: "abcdefghij".repeat(30) },
          { project_name: "Garden", thread_title: "Seeds", message_id: 42, content: "short" },
        ],
      };
    },
  };
  return { sources, seen };
}

function input(patch: Partial<ContextInput>): ContextInput {
  return {
    query: "what to plant",
    options: { thread: false, project: false, memory: false, retrieval: false },
    project,
    threadId: 12,
    threadTitle: "Beds",
    messages: [message(1, "user", "hello"), message(2, "assistant", "hi there")],
    overview,
    limits,
    ...patch,
  };
}

describe("Ask AI context blocks", () => {
  it("puts every switched-on block in the order project, thread, memory, sources", async () => {
    const { sources, seen } = recordingSources();
    const built = await buildAskAiContext(
      input({
        options: { thread: true, project: true, memory: true, retrieval: true },
        limits: { ...limits, maxCharsPerRetrievedFragment: 200 },
      }),
      sources,
    );
    const starts = ["[PROJECT]", "[THREAD_CONTEXT]", "[SAVED_MEMORY]", "[RETRIEVED_SOURCES]"].map((tag) =>
      built.text.indexOf(tag),
    );
    expect(starts.every((at) => at >= 0)).toBe(true);
    expect([...starts].sort((a, b) => a - b)).toEqual(starts);
    expect(built.text).toContain(
      "[PROJECT]\nProject: Garden\nSelected thread: Beds\nWorkspace overview: threads=2, messages=9, active_memory=5, pending_memory=6, project_notes=3, thread_notes=4\n[/PROJECT]\n\n[THREAD_CONTEXT]\nUSER: hello\nASSISTANT: hi there\n[/THREAD_CONTEXT]\n\n[SAVED_MEMORY]\n- likes tomatoes\n[/SAVED_MEMORY]",
    );
    // Hits are numbered from 1 and cut to the per-fragment limit.
    expect(built.text).toContain(`Source 1: Garden / Beds / message 41\n${"abcdefghij".repeat(20)}\n\nSource 2:`);
    expect(built.text.endsWith("short\n\n[/RETRIEVED_SOURCES]")).toBe(true);
    expect(built.memoryCount).toBe(1);
    expect(built.sourceHits).toHaveLength(2);
    // With the thread on, retrieval is held to the thread; memory is asked across threads.
    expect(seen.retrieval[0]).toEqual({ query: "what to plant", scope: { thread_ids: [12] }, mode: "lexical", top_k: 12 });
    expect(seen.memory[0]).toEqual({
      project_id: 7,
      thread_id: 12,
      query: "what to plant",
      max_items: 24,
      max_chars: 32000,
      include_cross_thread_memories: true,
    });
  });

  it.each([
    ["project when the thread is off", input({ options: { thread: false, project: false, memory: false, retrieval: true } }), { project_ids: [7] }],
    ["nothing without a project", input({ project: null, options: { thread: false, project: true, memory: false, retrieval: true } }), {}],
  ])("scopes retrieval to the %s", async (_label, given, scope) => {
    const { sources, seen } = recordingSources();
    const built = await buildAskAiContext(given, sources);
    expect(seen.retrieval[0].scope).toEqual(scope);
    // Without a project the project block is left out even when asked for.
    expect(built.text.startsWith("[RETRIEVED_SOURCES]")).toBe(true);
  });

  it("leaves out a blank memory payload but still counts what was selected, and says so without an overview", async () => {
    const { sources } = recordingSources("   ", 0);
    const built = await buildAskAiContext(
      input({ overview: null, threadTitle: null, options: { thread: false, project: true, memory: true, retrieval: false } }),
      sources,
    );
    expect(built.text).toBe(
      "[PROJECT]\nProject: Garden\nSelected thread: unknown\nWorkspace overview: overview unavailable\n[/PROJECT]",
    );
    expect(built.memoryCount).toBe(0);
  });

  it.each([
    [200, 2000],
    [2400, 19200],
    [10000, 48000],
  ])("holds the thread budget for a fragment limit of %i to %i", (perFragment, budget) => {
    expect(threadContextBudget({ maxCharsPerRetrievedFragment: perFragment })).toBe(budget);
  });

  it("keeps only the newest messages that fit, oldest first", async () => {
    const long = (letter: string) => letter.repeat(1500);
    const { sources } = recordingSources();
    const built = await buildAskAiContext(
      input({
        options: { thread: true, project: false, memory: false, retrieval: false },
        limits: { ...limits, maxCharsPerRetrievedFragment: 200 },
        messages: [message(1, "user", long("a")), message(2, "assistant", long("b")), message(3, "user", long("c"))],
      }),
      sources,
    );
    expect(built.text).toBe(`[THREAD_CONTEXT]\nUSER: ${long("c")}\n[/THREAD_CONTEXT]`);

    // Only the last 24 messages are looked at; the walk stops at the first overflow even if older ones would fit.
    const many = Array.from({ length: 30 }, (_, i) => message(i + 1, "user", `m${i + 1}`));
    const windowed = await buildAskAiContext(input({ options: { ...input({}).options, thread: true }, messages: many }), sources);
    expect(windowed.text.split("\n").slice(1, 3)).toEqual(["USER: m7", "USER: m8"]);
    const blocked = await buildAskAiContext(
      input({
        options: { ...input({}).options, thread: true },
        limits: { ...limits, maxCharsPerRetrievedFragment: 200 },
        messages: [message(1, "user", "tiny"), message(2, "user", "x".repeat(2000)), message(3, "user", "new")],
      }),
      sources,
    );
    expect(blocked.text).toBe("[THREAD_CONTEXT]\nUSER: new\n[/THREAD_CONTEXT]");
  });

  it("builds no block at all when no line fits", async () => {
    const { sources } = recordingSources();
    const built = await buildAskAiContext(
      input({
        options: { ...input({}).options, thread: true },
        limits: { ...limits, maxCharsPerRetrievedFragment: 200 },
        messages: [message(1, "user", "z".repeat(2500))],
      }),
      sources,
    );
    expect(built.text).toBe("");
  });
});

describe("Ask AI prompt and system message", () => {
  it("uses the context wording only when an option is on and ends with the context on its own line", () => {
    expect(askAiSystemMessage(true, "[PROJECT]\n[/PROJECT]")).toBe(
      "You are a helpful local AI assistant inside a project workspace.\nUse the provided project context only when relevant. Do not claim access to sources that are not shown.\n\n[PROJECT]\n[/PROJECT]",
    );
    expect(askAiSystemMessage(false, null).split("\n")).toEqual([
      "You are a helpful local AI assistant inside a project workspace.",
      "Answer the user's prompt directly. Do not assume saved memory, retrieval context, or project attachments are available unless the user includes them in the prompt.",
      "",
      "",
    ]);
  });

  it("puts a message seed before the prompt once, however often it is used", () => {
    const seed = messageContextSeed(message(5, "assistant", "  plant in May \n"));
    expect(seed).toBe("[MESSAGE_CONTEXT id=5 role=assistant]\nplant in May\n[/MESSAGE_CONTEXT]");
    const once = promptWithSeed("", seed);
    expect(once).toBe(`${seed}\n\n`);
    expect(promptWithSeed(once, seed)).toBe(once);
    expect(promptWithSeed("  why? ", seed)).toBe(`${seed}\n\nwhy?`);
  });

  it("shows the preview's figures or what is still due", () => {
    expect(contextBadge({ text: "x".repeat(12345), memoryCount: 2, sourceHits: [] }, true, "en-US")).toBe(
      "12,345 chars / 2 memories / 0 sources",
    );
    expect(contextBadge(null, true)).toBe("preview pending");
    expect(contextBadge(null, false)).toBe("clean chat");
  });
});

describe("Ask AI provider choice", () => {
  const base = builtinProviders.map((p) => ({ ...p, capabilities: { ...p.capabilities } })) as ModelProvider[];
  const byId = (list: ModelProvider[], id: string) => list.find((p) => p.id === id)!;
  const withEnabled = (ids: string[]) => base.map((p) => ({ ...p, enabled: ids.includes(p.id) }));

  it.each([
    ["the first enabled local provider", withEnabled(["anthropic-claude", "openai-compatible", "local-ollama"]), "local-ollama"],
    ["the first enabled provider when none is local", withEnabled(["xai-grok", "anthropic-claude"]), "anthropic-claude"],
    ["none when nothing is enabled, not the disabled Local Ollama", withEnabled([]), undefined],
  ])("picks %s", (_label, providers, id) => {
    expect(initialAskAiProvider(providers)?.id).toBe(id);
  });

  it("has none when nothing is enabled and Local Ollama is gone, and blocks remote ones unless allowed", () => {
    expect(initialAskAiProvider(withEnabled([]).filter((p) => p.id !== "local-ollama"))).toBeNull();
    const remote = byId(base, "anthropic-claude");
    expect(isRemoteBlocked(remote, false)).toBe(true);
    expect(isRemoteBlocked(remote, true)).toBe(false);
    expect(isRemoteBlocked(byId(base, "local-ollama"), false)).toBe(false);
    expect(isRemoteBlocked(null, false)).toBe(false);
  });
});
