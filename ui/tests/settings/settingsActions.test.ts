import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc, type FakeIpc } from "../support/capsuleFakeIpc";

// The provider registry keeps its key map and credential status for the life of the page: every test loads
// the modules afresh.
async function load() {
  vi.resetModules();
  const providers = await import("../../src/lib/providers");
  const appSettings = await import("../../src/lib/appSettings");
  const actions = await import("../../src/settings/settingsActions");
  return { ...providers, ...appSettings, ...actions };
}

const AVAILABLE = { backend: "Secret Service", secure: true, available: true, detail: null };

function desktop(): FakeIpc {
  const fake = installFakeIpc();
  fake.handlers.get_credential_store_status = () => AVAILABLE;
  fake.handlers.get_provider_credential = () => null;
  fake.handlers.set_provider_credential = () => null;
  fake.handlers.clear_provider_credentials = () => null;
  return fake;
}

beforeEach(() => localStorage.clear());
afterEach(removeFakeIpc);

describe("saving settings", () => {
  it("stores the provider list and the control settings before any key is written", async () => {
    const fake = desktop();
    const m = await load();
    await m.restoreProviderKeys();
    localStorage.clear();

    const seen: Array<[boolean, boolean]> = [];
    fake.handlers.set_provider_credential = () => {
      seen.push([localStorage.getItem(m.MODEL_PROVIDERS_KEY) !== null, localStorage.getItem(m.CONTROL_SETTINGS_KEY) !== null]);
      return null;
    };
    const providers = m.loadProviders().map((p) => (p.id === "openai" ? { ...p, apiKey: "sk-new" } : p));
    const settings = { ...m.loadControlSettings(), localApiPort: 40000 };

    await expect(m.saveSettingsAndKeys(providers, settings)).resolves.toEqual({
      success: "Settings saved. Provider keys are secured by the OS credential store.",
    });
    expect(seen.length).toBe(9);
    expect(seen.every(([list, record]) => list && record)).toBe(true);
    expect(localStorage.getItem(m.MODEL_PROVIDERS_KEY)).not.toContain("sk-new");
    expect(m.loadControlSettings().localApiPort).toBe(40000);
    expect(fake.calls.find(([name, args]) => name === "set_provider_credential" && args.providerId === "openai")?.[1]).toEqual({
      providerId: "openai",
      secret: "sk-new",
    });
  });

  it("after a failed key write stores the non-secret parts once more and names the backend's text", async () => {
    const fake = desktop();
    const m = await load();
    await m.restoreProviderKeys();
    fake.handlers.set_provider_credential = ({ providerId }) => {
      if (providerId !== "anthropic-claude") return null;
      localStorage.clear();
      throw "Platform failure: Windows error code 5";
    };

    const outcome = await m.saveSettingsAndKeys(m.loadProviders(), m.loadControlSettings());
    expect(outcome).toEqual({
      error: "Non-secret settings were saved, but provider keys were not persisted: Platform failure: Windows error code 5",
    });
    expect(localStorage.getItem(m.MODEL_PROVIDERS_KEY)).not.toBeNull();
    expect(localStorage.getItem(m.CONTROL_SETTINGS_KEY)).not.toBeNull();
  });

  it("outside the desktop application saves the rest and reports the page's own error behind \"Error: \"", async () => {
    const m = await load();
    await m.restoreProviderKeys();
    const providers = m.loadProviders().map((p) => (p.id === "openai" ? { ...p, apiKey: "sk-x", enabled: true } : p));

    const outcome = await m.saveSettingsAndKeys(providers, m.loadControlSettings());
    expect(outcome.error).toBe(
      "Non-secret settings were saved, but provider keys were not persisted: Error: Provider credentials require the desktop application.",
    );
    const stored = JSON.parse(localStorage.getItem(m.MODEL_PROVIDERS_KEY)!);
    expect(stored.find((p: { id: string }) => p.id === "openai").enabled).toBe(true);
    expect(JSON.stringify(stored)).not.toContain("apiKey");
  });
});

describe("clearing keys", () => {
  it("outside the desktop application calls nothing and empties every key, storing the other edits", async () => {
    const m = await load();
    const edited = m.loadProviders().map((p) => (p.id === "xai-grok" ? { ...p, apiKey: "k", baseUrl: "https://x.test/v1" } : p));
    const outcome = await m.clearKeys(edited);
    expect(outcome.success).toBe("Provider API keys cleared from the OS credential store.");
    expect(outcome.providers?.every((p) => p.apiKey === null)).toBe(true);
    expect(m.loadProviders().find((p) => p.id === "xai-grok")?.baseUrl).toBe("https://x.test/v1");
  });

  it("a rejection leaves the list as it was and reports the text", async () => {
    const fake = desktop();
    const m = await load();
    await m.restoreProviderKeys();
    fake.handlers.clear_provider_credentials = () => {
      throw "Provider id contains unsupported characters.";
    };
    const outcome = await m.clearKeys(m.loadProviders());
    expect(outcome).toEqual({ error: "Provider keys could not be cleared: Provider id contains unsupported characters." });
    expect(fake.calls.at(-1)?.[1].providerIds).toHaveLength(9);
  });
});

describe("memory API toggle", () => {
  it.each([
    [null, true],
    [{ enabled: false, url: null, port: null }, true],
    [{ enabled: true, url: "http://127.0.0.1:39217", port: 39217 }, false],
  ])("from status %j sends enabled %s with the edited port unchanged", async (status, enabled) => {
    const fake = installFakeIpc();
    fake.handlers.configure_local_memory_api = ({ req }) => ({ enabled: req.enabled, url: null, port: null });
    const m = await load();
    const outcome = await m.toggleLocalApi(status, 70000);
    expect(fake.calls).toEqual([["configure_local_memory_api", { req: { enabled, port: 70000 } }]]);
    expect(outcome.status?.enabled).toBe(enabled);
  });

  it("shows the backend's refusal text", async () => {
    const fake = installFakeIpc();
    fake.handlers.configure_local_memory_api = () => {
      throw "Failed to bind 127.0.0.1:39217: Address already in use";
    };
    const m = await load();
    expect(await m.toggleLocalApi(null, 39217)).toEqual({ error: "Failed to bind 127.0.0.1:39217: Address already in use" });
  });
});

describe("export", () => {
  async function exportWith(
    profile: "portable" | "dgx",
    directory: string | null,
    sync: object,
    privacy: object = {},
  ) {
    const fake = installFakeIpc();
    fake.handlers.export_memory_bundle = ({ req }) => ({
      exported_at: "2024-05-02T09:00:00Z",
      profile: req.profile,
      export_dir: req.export_dir ?? "/default",
      current_truth_path: "/default/current_truth.md",
    });
    const m = await load();
    const base = m.loadControlSettings();
    const settings = { ...base, sync: { ...base.sync, ...sync }, privacy: { ...base.privacy, ...privacy } };
    const outcome = await m.exportWithProfile(profile, directory, settings);
    return { outcome, sent: fake.calls.map(([, args]) => args.req) };
  }

  it("refuses the DGX profile unless direct DGX write is on, without a command", async () => {
    const { outcome, sent } = await exportWith("dgx", "/mnt/dgx", {});
    expect(outcome).toEqual({ error: "Enable direct DGX write in Privacy before exporting with the DGX profile." });
    expect(sent).toEqual([]);
  });

  it.each([
    ["portable", "/chosen", { exportDir: "/ignored" }, "/chosen"],
    ["portable", null, { exportDir: "  /home/me/out  " }, "/home/me/out"],
    ["portable", null, { exportDir: "   " }, null],
    ["dgx", null, { dgxExportDir: " /mnt/dgx " }, " /mnt/dgx "],
    ["dgx", null, { dgxExportDir: "" }, null],
  ] as const)("%s with dialog folder %j and settings %j sends %j", async (profile, directory, sync, exportDir) => {
    const { outcome, sent } = await exportWith(profile, directory, sync, { directDgxWriteEnabled: true });
    expect(sent).toEqual([{ profile, export_dir: exportDir }]);
    expect(outcome.success).toBe(`Exported ${profile} bundle.`);
    expect(outcome.result?.profile).toBe(profile);
  });

  it("shows the backend's refusal text", async () => {
    const fake = installFakeIpc();
    fake.handlers.export_memory_bundle = () => {
      throw "No open capsule";
    };
    const m = await load();
    expect(await m.exportWithProfile("portable", null, m.loadControlSettings())).toEqual({
      error: "No open capsule",
    });
  });
});

describe("field readers and time text", () => {
  it.each([
    ["", 39217],
    ["0", 39217],
    ["abc", 39217],
    ["40000", 40000],
    ["70000", 70000],
    ["-1", -1],
  ])("port field %j → %s", async (text, port) => {
    const m = await load();
    expect(m.localApiPortFromText(text)).toBe(port);
  });

  it.each([
    ["", 0],
    ["x", 0],
    ["5", 5],
    ["12.5", 12.5],
  ])("context number %j → %s", async (text, value) => {
    const m = await load();
    expect(m.contextNumberFromText(text)).toBe(value);
  });

  it("renders export times as Never, the raw text, or a local date", async () => {
    const m = await load();
    expect(m.exportTimeText("")).toBe("Never");
    expect(m.exportTimeText(null)).toBe("Never");
    expect(m.exportTimeText("not a date")).toBe("not a date");
    expect(m.exportTimeText("2024-05-02T09:00:00Z")).toBe(new Date("2024-05-02T09:00:00Z").toLocaleString());
  });
});
