import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Registry = typeof import("../../src/lib/providers");

const KEY = "quillmark:model-providers:v1";
const AVAILABLE = { backend: "Secret Service", secure: true, available: true, detail: null };

// Each test gets a fresh registry: the key map and the credential status live for the life of the page.
async function freshRegistry(): Promise<Registry> {
  vi.resetModules();
  return import("../../src/lib/providers");
}

interface FakeStore {
  calls: Array<[string, Record<string, unknown>]>;
  secrets: Map<string, string>;
}

/** A credential store behind the bridge; `failOn` rejects the n-th call (1-based) with a text. */
function installBridge(options: { status?: object; secrets?: Record<string, string>; failOn?: number } = {}): FakeStore {
  const store: FakeStore = { calls: [], secrets: new Map(Object.entries(options.secrets ?? {})) };
  window.__QUILLMARK_IPC__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      store.calls.push([name, args]);
      if (store.calls.length === options.failOn) throw "The name org.freedesktop.secrets was not provided";
      switch (name) {
        case "get_credential_store_status":
          return options.status ?? AVAILABLE;
        case "get_provider_credential":
          return store.secrets.get(args.providerId as string) ?? null;
        case "set_provider_credential": {
          const secret = (args.secret as string).trim();
          if (secret === "") store.secrets.delete(args.providerId as string);
          else store.secrets.set(args.providerId as string, secret);
          return null;
        }
        case "clear_provider_credentials":
          for (const id of args.providerIds as string[]) store.secrets.delete(id);
          return null;
        default:
          throw `Command ${name} not found`;
      }
    }),
  };
  return store;
}

function storedList(): Array<Record<string, unknown>> {
  return JSON.parse(localStorage.getItem(KEY)!);
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUILLMARK_IPC__;
});

describe("loadProviders", () => {
  it("answers the nine built-ins with only Local Ollama enabled when nothing is stored", async () => {
    const { loadProviders } = await freshRegistry();
    const providers = loadProviders();
    expect(providers.map((p) => p.id)).toEqual([
      "local-ollama", "openai-compatible", "anthropic-claude", "xai-grok", "openai", "lm-studio", "llama-cpp", "vllm", "open-webui",
    ]);
    expect(providers.filter((p) => p.enabled).map((p) => p.id)).toEqual(["local-ollama"]);
    expect(providers.every((p) => p.apiKey === null && p.capabilities.text)).toBe(true);
    expect(providers.filter((p) => !p.capabilities.local).map((p) => p.id)).toEqual(["anthropic-claude", "xai-grok", "openai"]);
  });

  it("overlays stored elements by id, capabilities flag by flag, and drops unknown ids", async () => {
    const { loadProviders, builtinProviders } = await freshRegistry();
    localStorage.setItem(
      KEY,
      JSON.stringify([
        { id: "vllm", enabled: true },
        { id: "openai", capabilities: { vision: false } },
        { id: "my-own", label: "Mine" },
        { label: "no id" },
        "junk",
        { id: "vllm", enabled: true, defaultModel: "later-wins" },
      ]),
    );
    const providers = loadProviders();
    expect(providers).toHaveLength(9);
    const vllm = providers.find((p) => p.id === "vllm")!;
    expect(vllm.enabled).toBe(true);
    expect(vllm.defaultModel).toBe("later-wins");
    expect(vllm.capabilities).toEqual(builtinProviders.find((p) => p.id === "vllm")!.capabilities);
    const openai = providers.find((p) => p.id === "openai")!;
    expect(openai.capabilities).toEqual({ ...builtinProviders.find((p) => p.id === "openai")!.capabilities, vision: false });
    expect(providers.some((p) => p.id === "my-own")).toBe(false);
  });

  it("never shows a key left in web storage", async () => {
    const { loadProviders } = await freshRegistry();
    localStorage.setItem(KEY, JSON.stringify([{ id: "openai", apiKey: "sk-old" }]));
    expect(loadProviders().find((p) => p.id === "openai")!.apiKey).toBeNull();
  });
});

describe("saveProviders and key counting", () => {
  it("stores no apiKey and, after a load, no unknown id", async () => {
    const { loadProviders, saveProviders, countProviderKeys, hasProviderKey } = await freshRegistry();
    localStorage.setItem(KEY, JSON.stringify([{ id: "my-own" }]));
    const providers = loadProviders().map((p, index) => ({ ...p, apiKey: index === 0 ? "k" : index === 1 ? "   " : null }));
    saveProviders(providers);
    expect(storedList().some((element) => "apiKey" in element)).toBe(false);
    expect(storedList().map((element) => element.id)).not.toContain("my-own");
    expect(countProviderKeys(providers)).toBe(1);
    expect(hasProviderKey({ apiKey: "   " })).toBe(false);
  });
});

describe("restoreProviderKeys", () => {
  it("reads every built-in in order, then moves stored keys and rewrites the list without them", async () => {
    const registry = await freshRegistry();
    localStorage.setItem(KEY, JSON.stringify([{ id: "openai", apiKey: "  sk-moved " }, { id: "custom", apiKey: "c" }, { id: "vllm", apiKey: " " }]));
    const fake = installBridge({ secrets: { "xai-grok": "xai-key", openai: "sk-stale" } });

    await expect(registry.restoreProviderKeys()).resolves.toEqual(AVAILABLE);

    expect(fake.calls.map(([name, args]) => `${name} ${args.providerId ?? ""}`.trim())).toEqual([
      "get_credential_store_status",
      ...registry.builtinProviders.map((p) => `get_provider_credential ${p.id}`),
      "set_provider_credential openai",
      "set_provider_credential custom",
    ]);
    expect(fake.calls.find(([name, args]) => name === "set_provider_credential" && args.providerId === "openai")![1].secret).toBe("sk-moved");
    const keys = Object.fromEntries(registry.loadProviders().map((p) => [p.id, p.apiKey]));
    expect(keys["xai-grok"]).toBe("xai-key");
    expect(keys.openai).toBe("sk-moved");
    expect(storedList().some((element) => "apiKey" in element)).toBe(false);
    expect(storedList()).toHaveLength(9);
  });

  it("leaves stored keys in place when the store is unavailable", async () => {
    const registry = await freshRegistry();
    const original = JSON.stringify([{ id: "openai", apiKey: "sk-old" }]);
    localStorage.setItem(KEY, original);
    const status = { backend: "Secret Service", secure: true, available: false, detail: "No Secret Service" };
    const fake = installBridge({ status });
    await expect(registry.restoreProviderKeys()).resolves.toEqual(status);
    expect(fake.calls).toHaveLength(1);
    expect(localStorage.getItem(KEY)).toBe(original);
    await expect(registry.saveProviderKeys(registry.loadProviders())).rejects.toThrow("No Secret Service");
  });

  it("outside the desktop program calls nothing and says why keys cannot be saved", async () => {
    const registry = await freshRegistry();
    const status = await registry.restoreProviderKeys();
    expect(status).toMatchObject({ secure: false, available: false, detail: "Provider credentials require the desktop application." });
    const failure = await registry.saveProviderKeys(registry.loadProviders()).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Provider credentials require the desktop application.");
  });

  it("before any restore, saving keys fails with the initial detail", async () => {
    const registry = await freshRegistry();
    expect(registry.getCredentialStatus()).toEqual({
      backend: "OS credential store",
      secure: true,
      available: false,
      detail: "Credential store has not been initialized.",
    });
    await expect(registry.saveProviderKeys([])).rejects.toThrow("Credential store has not been initialized.");
  });

  it("stopping half-way keeps what was read, keeps the stored list, and a later save deletes no unread key", async () => {
    const registry = await freshRegistry();
    const original = JSON.stringify([{ id: "lm-studio", apiKey: "lm-key" }]);
    localStorage.setItem(KEY, original);
    // Call 1 is the status, calls 2 to 4 read local-ollama, openai-compatible and anthropic-claude; call 5 (xai-grok) fails.
    const fake = installBridge({
      secrets: { "openai-compatible": "compat-key", "xai-grok": "xai-key", openai: "openai-key" },
      failOn: 5,
    });

    await expect(registry.restoreProviderKeys()).rejects.toBe("The name org.freedesktop.secrets was not provided");
    expect(localStorage.getItem(KEY)).toBe(original);
    expect(registry.getCredentialStatus()).toEqual(AVAILABLE);
    const providers = registry.loadProviders();
    expect(providers.filter((p) => p.apiKey !== null).map((p) => [p.id, p.apiKey])).toEqual([["openai-compatible", "compat-key"]]);

    // The user clears the one key that was shown and types a new one for OpenAI, then saves.
    fake.calls.length = 0;
    const edited = providers.map((p) =>
      p.id === "openai-compatible" ? { ...p, apiKey: null } : p.id === "openai" ? { ...p, apiKey: " sk-new " } : p,
    );
    await registry.saveProviderKeys(edited);

    expect(fake.calls.map(([, args]) => [args.providerId, args.secret])).toEqual([
      ["local-ollama", ""],
      ["openai-compatible", ""],
      ["anthropic-claude", ""],
      ["openai", "sk-new"],
    ]);
    expect(fake.secrets.get("xai-grok")).toBe("xai-key");
    expect(fake.secrets.get("openai")).toBe("sk-new");
    expect(fake.secrets.has("openai-compatible")).toBe(false);
    expect(registry.loadProviders().find((p) => p.id === "openai")!.apiKey).toBe("sk-new");
  });
});

describe("saveProviderKeys and clearProviderKeys", () => {
  async function restored(secrets: Record<string, string>) {
    const registry = await freshRegistry();
    const fake = installBridge({ secrets });
    await registry.restoreProviderKeys();
    fake.calls.length = 0;
    return { registry, fake };
  }

  it("sends every provider after a full restore and an empty field deletes the stored key", async () => {
    const { registry, fake } = await restored({ openai: "sk" });
    const edited = registry.loadProviders().map((p) => (p.id === "openai" ? { ...p, apiKey: "" } : p));
    await registry.saveProviderKeys(edited);
    expect(fake.calls.map(([, args]) => args.providerId)).toEqual(registry.builtinProviders.map((p) => p.id));
    expect(fake.secrets.has("openai")).toBe(false);
    expect(registry.countProviderKeys()).toBe(0);
  });

  it("stops at the first rejection with the backend's text, keeping the providers before it", async () => {
    const { registry, fake } = await restored({});
    const edited = registry.loadProviders().map((p) => ({ ...p, apiKey: `key-${p.id}` }));
    const invoke = window.__QUILLMARK_IPC__!.invoke as ReturnType<typeof vi.fn>;
    const real = invoke.getMockImplementation() as (name: string, args: Record<string, unknown>) => Promise<unknown>;
    invoke.mockImplementation(async (name: string, args: Record<string, unknown>) => {
      if (args.providerId === "xai-grok") throw "write failed";
      return real(name, args);
    });
    await expect(registry.saveProviderKeys(edited)).rejects.toBe("write failed");
    expect([...fake.secrets.keys()]).toEqual(["local-ollama", "openai-compatible", "anthropic-claude"]);
    expect(registry.countProviderKeys()).toBe(3);
  });

  it("clearing empties the key map, stores the list keyless and answers it", async () => {
    const { registry, fake } = await restored({ openai: "sk", vllm: "v" });
    const cleared = await registry.clearProviderKeys();
    expect(fake.calls).toEqual([["clear_provider_credentials", { providerIds: registry.builtinProviders.map((p) => p.id) }]]);
    expect(cleared.every((p) => p.apiKey === null)).toBe(true);
    expect(registry.countProviderKeys()).toBe(0);
    expect(storedList().some((element) => "apiKey" in element)).toBe(false);
  });

  it("a rejected clear leaves the key map and the stored list as they were", async () => {
    const { registry } = await restored({ openai: "sk" });
    const before = localStorage.getItem(KEY);
    (window.__QUILLMARK_IPC__!.invoke as ReturnType<typeof vi.fn>).mockRejectedValue("delete failed");
    await expect(registry.clearProviderKeys()).rejects.toBe("delete failed");
    expect(registry.loadProviders().find((p) => p.id === "openai")!.apiKey).toBe("sk");
    expect(localStorage.getItem(KEY)).toBe(before);
  });

  it("outside the desktop program clearing calls nothing and still empties the keys", async () => {
    const registry = await freshRegistry();
    await registry.restoreProviderKeys();
    const cleared = await registry.clearProviderKeys(registry.loadProviders().map((p) => ({ ...p, apiKey: "typed" })));
    expect(cleared.every((p) => p.apiKey === null)).toBe(true);
  });
});
