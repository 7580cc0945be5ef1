// The start-up reads the document's head sends before the page's code runs (src/app/startReads.ts, built into a
// classic script): each serves the page's first call of the same command with the same arguments, once; a write
// drops those not taken yet.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokeCommand } from "../../src/lib/invokeCommand";
import { sendStartReads } from "../../src/app/startReads";

const AVAILABLE = { backend: "Secret Service", secure: true, available: true, detail: null };
const UNAVAILABLE = { ...AVAILABLE, available: false, detail: "The name org.freedesktop.secrets was not provided" };

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUILLMARK_IPC__;
  delete window.__QUILLMARK_EARLY_READS__;
  for (const link of document.head.querySelectorAll("link")) link.remove();
});

const START_READS = ["get_credential_store_status", "get_capsule_registry", "get_capsule_status"];

/** A backend behind the bridge that records every command it is sent. */
function installBackend(status: object, secrets: Record<string, string> = {}) {
  const sent: string[] = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    sent.push(Object.keys(args).length === 0 ? name : `${name} ${JSON.stringify(args)}`);
    switch (name) {
      case "get_credential_store_status":
        return status;
      case "get_provider_credential":
        return secrets[args.providerId as string] ?? null;
      case "get_capsule_registry":
        return { capsules: [], active_capsule_id: null, last_updated_at: "" };
      case "get_capsule_status":
        return { is_open: false, path: null, opened_at: null };
      default:
        return `${name} from the backend`;
    }
  });
  window.__QUILLMARK_IPC__ = { invoke };
  return { sent, invoke };
}

/** The page's start-up reads after the head's script: the key restore and the gate's registry load. */
async function startLikeThePage() {
  vi.resetModules();
  sendStartReads("/", {});
  const providers = await import("../../src/lib/providers");
  const { createCapsuleStore } = await import("../../src/capsule/capsuleStore");
  const capsules = createCapsuleStore();
  await Promise.all([providers.restoreProviderKeys(), capsules.getState().loadRegistry()]);
  return { providers, capsules };
}

describe("the head's start-up reads", () => {
  it("with the store available: every start-up read goes out once, the keys and the registry are the page's", async () => {
    const backend = installBackend(AVAILABLE, { "anthropic-claude": "sk-ant-stored" });
    const { providers, capsules } = await startLikeThePage();
    const keyReads = providers.builtinProviders.map(({ id }) => `get_provider_credential ${JSON.stringify({ providerId: id })}`);
    expect(backend.sent).toEqual([...START_READS, ...keyReads]);
    expect(providers.loadProviders().find(({ id }) => id === "anthropic-claude")?.apiKey).toBe("sk-ant-stored");
    expect(capsules.getState()).toMatchObject({ initialized: true, activeCapsuleId: null, error: null });
  });

  it("with the store unavailable: no key is read, by the script or by the restore", async () => {
    const backend = installBackend(UNAVAILABLE);
    const { providers } = await startLikeThePage();
    expect(backend.sent).toEqual(START_READS);
    expect(providers.getCredentialStatus()).toEqual(UNAVAILABLE);
  });
});

describe("an early answer", () => {
  it("serves one call with the same arguments; others go to the backend", async () => {
    const backend = installBackend(AVAILABLE);
    window.__QUILLMARK_EARLY_READS__ = { 'get_provider_credential {"providerId":"openai"}': Promise.resolve("early key") };
    expect(await invokeCommand("get_provider_credential", { providerId: "vllm" })).toBe(null);
    expect(await invokeCommand("get_provider_credential", { providerId: "openai" })).toBe("early key");
    expect(await invokeCommand("get_provider_credential", { providerId: "openai" })).toBe(null);
    expect(backend.invoke).toHaveBeenCalledTimes(2);
  });

  it("hands a rejection to the caller that takes it, as the bridge would", async () => {
    installBackend(AVAILABLE);
    const rejected = Promise.reject("Secret Service is locked");
    rejected.catch(() => undefined);
    window.__QUILLMARK_EARLY_READS__ = { "get_credential_store_status {}": rejected };
    await expect(invokeCommand("get_credential_store_status")).rejects.toBe("Secret Service is locked");
  });

  it("not taken before a write is dropped: the next read asks the backend again", async () => {
    const backend = installBackend(AVAILABLE);
    window.__QUILLMARK_EARLY_READS__ = { "get_capsule_registry {}": Promise.resolve("registry before the write") };
    await invokeCommand("create_capsule_entry", { name: "Main", path: "main.db" });
    expect(await invokeCommand("get_capsule_registry")).toMatchObject({ capsules: [] });
    expect(backend.sent).toEqual(['create_capsule_entry {"name":"Main","path":"main.db"}', "get_capsule_registry"]);
  });
});

describe("a page's first reads named by its address", () => {
  it("go out for a Library address with the start-up reads and serve the page's own first calls", async () => {
    const backend = installBackend(UNAVAILABLE);
    const work = await import("../../src/work/workCommands");
    sendStartReads("/library/5/10", {});
    expect(backend.sent).toEqual([...START_READS, "list_projects", 'list_threads {"projectId":5}', 'get_thread_messages {"threadId":10}']);

    await Promise.all([work.listProjects(), work.listThreads(5), work.getThreadMessages(10)]);
    expect(backend.invoke).toHaveBeenCalledTimes(6);
  });

  it.each([
    ["/library", ["list_projects"]],
    ["/library/5", ["list_projects", 'list_threads {"projectId":5}']],
    ["/LIBRARY/5/", ["list_projects", 'list_threads {"projectId":5}']],
    ["/library/x", ["list_projects"]],
    ["/library/5/10/11", []],
    ["/settings", []],
    ["/nowhere", []],
  ])("at %s send %j", async (path, expected) => {
    const backend = installBackend(UNAVAILABLE);
    sendStartReads(path, {});
    await Promise.resolve();
    expect(backend.sent).toEqual([...START_READS, ...expected]);
  });

  it("are dropped by a click: what the user asks for is read afresh", async () => {
    const backend = installBackend(UNAVAILABLE);
    const work = await import("../../src/work/workCommands");
    sendStartReads("/library/5", {});
    window.dispatchEvent(new MouseEvent("click"));
    await work.listThreads(5);
    expect(backend.sent).toEqual([...START_READS, "list_projects", 'list_threads {"projectId":5}', 'list_threads {"projectId":5}']);
  });
});

describe("a memory page's reads from the head", () => {
  const names = (sent: string[]) => sent.map((entry) => entry.split(" ")[0]);
  const STRIP = ["get_training_state", "get_training_state", "get_training_state", "list_training_snapshots", "list_training_experiments", "list_quality_gate_reports"];

  it.each([
    ["available", AVAILABLE, Array(9).fill("get_provider_credential")],
    ["unavailable", UNAVAILABLE, []],
  ])("with the store %s: the list's reads at once, the strip's behind the key restore's, none twice", async (_, status, keyReads) => {
    const backend = installBackend(status);
    sendStartReads("/memory", {});
    const first = ["list_saved_memory_items", "get_memory_health", "get_memory_explainability_stats"];
    expect(names(backend.sent)).toEqual([...START_READS, ...first]);
    await vi.waitFor(() => expect(names(backend.sent)).toEqual([...START_READS, ...first, ...keyReads, ...STRIP]));
  });

  it("when the status is refused, the strip's reads still go", async () => {
    installBackend(AVAILABLE);
    const invoke = window.__QUILLMARK_IPC__!.invoke as ReturnType<typeof vi.fn>;
    const sent: string[] = [];
    invoke.mockImplementation(async (name: string) => {
      sent.push(name);
      if (name === "get_credential_store_status") throw "Secret Service is locked";
      return null;
    });
    sendStartReads("/proposals", {});
    await vi.waitFor(() => expect(sent).toEqual([...START_READS, "list_memory_proposals", "list_memory_proposal_actors", "get_memory_health", ...STRIP]));
  });
});

describe("the shown page's files", () => {
  const FILES = {
    "memory/SavedMemory": ["/assets/SavedMemory-1.js", "/assets/memoryCommands-2.js"],
    "work/Library": ["/assets/Library-3.js"],
  };
  const preloaded = () =>
    [...document.head.querySelectorAll("link")].map((link) => [link.rel, link.getAttribute("href"), link.crossOrigin]);

  it.each([
    ["/memory", FILES["memory/SavedMemory"]],
    ["/library/5/10", FILES["work/Library"]],
    // A page the build named no files for, and an address no page shows.
    ["/settings", []],
    ["/nowhere", []],
  ])("at %s are asked for as module preloads, as the build's own preloading asks", (path, files) => {
    installBackend(UNAVAILABLE);
    sendStartReads(path, FILES);
    expect(preloaded()).toEqual(files.map((file) => ["modulepreload", file, ""]));
  });

  it("are asked for outside the desktop program too, where no read is sent", () => {
    sendStartReads("/memory", FILES);
    expect(window.__QUILLMARK_EARLY_READS__).toBeUndefined();
    expect(preloaded()).toHaveLength(2);
  });
});
