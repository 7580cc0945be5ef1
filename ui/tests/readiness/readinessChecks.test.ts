import { describe, expect, it } from "vitest";
import { DEFAULT_CONTROL_SETTINGS, type ControlSettings } from "../../src/lib/appSettings";
import { builtinProviders, type CredentialStoreStatus, type ModelProvider } from "../../src/lib/providers";
import { buildSharingChecks, buildSystemChecks } from "../../src/readiness/readinessChecks";
import type { LocalMemoryApiStatus } from "../../src/lib/memoryCommands";

function providers(edit: Record<string, Partial<ModelProvider>> = {}): ModelProvider[] {
  return builtinProviders.map((provider) => ({
    ...provider,
    capabilities: { ...provider.capabilities },
    ...edit[provider.id],
  }));
}

function settings(edit: { privacy?: object; sync?: object; contextPack?: object; memoryPolicy?: object } = {}): ControlSettings {
  const base = structuredClone(DEFAULT_CONTROL_SETTINGS) as ControlSettings;
  return {
    ...base,
    privacy: { ...base.privacy, ...edit.privacy },
    sync: { ...base.sync, ...edit.sync },
    contextPack: { ...base.contextPack, ...edit.contextPack },
    memoryPolicy: { ...base.memoryPolicy, ...edit.memoryPolicy },
  };
}

const available: CredentialStoreStatus = { backend: "Secret Service", secure: true, available: true, detail: null };
const loopbackApi: LocalMemoryApiStatus = { enabled: true, url: "http://127.0.0.1:39217", port: 39217 };
const openStatus = { is_open: true, path: "/data/quillmark.db", opened_at: "2024-05-02T08:30:00Z" };

function sharing(list: ModelProvider[], controlSettings: ControlSettings, apiStatus?: LocalMemoryApiStatus | null) {
  const result = buildSharingChecks({ providers: list, controlSettings, apiStatus });
  const byId = Object.fromEntries(result.checks.map((check) => [check.id, check]));
  return { ...result, byId };
}

function system(overrides: Partial<Parameters<typeof buildSystemChecks>[0]> = {}) {
  const list = overrides.enabledProviders ?? providers().filter((provider) => provider.enabled);
  const items = buildSystemChecks({
    status: openStatus,
    enabledProviders: list,
    controlSettings: settings(),
    apiStatus: null,
    storedProviderKeyCount: 0,
    credentialStatus: available,
    ...overrides,
  });
  return Object.fromEntries(items.map((item) => [item.label, item]));
}

describe("sharing checks", () => {
  it("with the defaults, only Local Ollama and no memory API, all eight pass", () => {
    const result = sharing(providers(), settings(), null);
    expect(result.checks).toHaveLength(8);
    expect(result.checks.every((check) => check.level === "pass")).toBe(true);
    expect([result.failingCount, result.warningCount]).toEqual([0, 0]);
    expect(result.byId["provider-keys"].detail).toBe("No provider API keys are loaded.");
    expect(result.byId["remote-providers"].detail).toBe("Remote providers are disabled and remote calls are blocked.");
    expect(result.byId["local-api"].detail).toBe("Local API is disabled.");
  });

  it.each([
    [{}, {}, "pass", "Remote providers are disabled and remote calls are blocked."],
    [{}, { allowRemoteProviders: true }, "warn", "Remote providers are disabled, but remote calls are allowed by privacy settings."],
    [{ openai: { enabled: true } }, {}, "warn", "1 remote provider(s) are enabled."],
    [{ openai: { enabled: true } }, { allowRemoteProviders: true }, "warn", "1 remote provider(s) are enabled."],
    // A local provider whose "local" flag was unticked counts as remote.
    [{ vllm: { enabled: true, capabilities: { ...builtinProviders[7].capabilities, local: false } } }, {}, "warn", "1 remote provider(s) are enabled."],
    // Disabled remote providers do not count.
    [{ openai: { enabled: false } }, {}, "pass", "Remote providers are disabled and remote calls are blocked."],
  ])("remote providers %j with privacy %j → %s", (edit, privacy, level, detail) => {
    const check = sharing(providers(edit), settings({ privacy }), null).byId["remote-providers"];
    expect([check.level, check.detail]).toEqual([level, detail]);
  });

  it.each([
    [null, "pass", "Local API is disabled."],
    [{ enabled: false, url: null, port: null }, "pass", "Local API is disabled."],
    [loopbackApi, "warn", "Local API is enabled at http://127.0.0.1:39217."],
    [{ enabled: true, url: "http://0.0.0.0:39217", port: 39217 }, "fail", "Local API is enabled at http://0.0.0.0:39217."],
    [{ enabled: true, url: "https://127.0.0.1:39217", port: 39217 }, "fail", "Local API is enabled at https://127.0.0.1:39217."],
    [{ enabled: true, url: "http://127.0.0.1.evil:1", port: 1 }, "fail", "Local API is enabled at http://127.0.0.1.evil:1."],
    [{ enabled: true, url: null, port: null }, "fail", "Local API is enabled at unknown URL."],
  ])("memory API %j → %s", (apiStatus, level, detail) => {
    const check = sharing(providers(), settings(), apiStatus as LocalMemoryApiStatus | null).byId["local-api"];
    expect([check.level, check.detail]).toEqual([level, detail]);
  });

  it("direct DGX write warns and names the target, or an unset path", () => {
    expect(sharing(providers(), settings({ privacy: { directDgxWriteEnabled: true } })).byId["direct-dgx-write"]).toMatchObject({
      level: "warn",
      detail: "Direct DGX writes are enabled for /lab/rag/context.",
    });
    const unset = sharing(providers(), settings({ privacy: { directDgxWriteEnabled: true }, sync: { dgxExportDir: "" } }));
    expect(unset.byId["direct-dgx-write"].detail).toBe("Direct DGX writes are enabled for an unset path.");
    expect(unset.warningCount).toBe(1);
  });

  it("counts keys typed but not saved, ignoring blanks", () => {
    const list = providers({ openai: { apiKey: "sk-typed" }, "xai-grok": { apiKey: "   " } });
    expect(sharing(list, settings()).byId["provider-keys"]).toMatchObject({
      level: "pass",
      detail: "1 provider key(s) are loaded from the OS credential store and excluded from exports.",
    });
  });

  it("fails for key export and review-free memory when a record carries them unrepaired", () => {
    const result = sharing(
      providers(),
      settings({ privacy: { includeApiKeysInExports: true }, memoryPolicy: { requireApprovalBeforeDurableMemory: false } }),
    );
    expect(result.byId["exports-redact-keys"].level).toBe("fail");
    expect(result.byId["memory-approval"]).toMatchObject({ level: "fail", detail: "Durable memory can be created without review." });
    expect(result.failingCount).toBe(2);
  });
});

describe("system check", () => {
  it("is all ok with the defaults, an open capsule and an available credential store", () => {
    const items = system();
    expect(Object.keys(items)).toHaveLength(9);
    expect(Object.values(items).every((item) => item.ok)).toBe(true);
    expect(items["Capsule"].detail).toBe("Open: /data/quillmark.db");
    expect(items["Local model route"].detail).toBe("1 local provider(s) enabled.");
    expect(items["Provider keys"].detail).toBe("0 provider key(s) secured by Secret Service.");
  });

  it.each([
    [{ status: null }, "Capsule", false, "No capsule is currently open."],
    [{ status: { is_open: true, path: null, opened_at: null } }, "Capsule", true, "Open: active capsule"],
    [{ enabledProviders: [] }, "Local model route", false, "0 local provider(s) enabled."],
    [{ apiStatus: loopbackApi }, "Local API", true, "Enabled at http://127.0.0.1:39217"],
    [{ apiStatus: { enabled: true, url: "http://192.168.1.4:39217", port: 39217 } }, "Local API", false, "Enabled at http://192.168.1.4:39217"],
    [{ apiStatus: { enabled: false, url: null, port: null } }, "Local API", true, "Disabled."],
    [
      { credentialStatus: { backend: "Secret Service", secure: true, available: false, detail: "The name org.freedesktop.secrets was not provided" } },
      "Provider keys",
      false,
      "The name org.freedesktop.secrets was not provided",
    ],
    [{ credentialStatus: { backend: "x", secure: true, available: false, detail: null } }, "Provider keys", false, "OS credential storage is unavailable."],
    [{ storedProviderKeyCount: 2 }, "Provider keys", true, "2 provider key(s) secured by Secret Service."],
    [{ controlSettings: settings({ contextPack: { showPreviewBeforeModelCall: false } }) }, "Context preview", false, "Model calls can send without preview."],
    [{ controlSettings: settings({ privacy: { directDgxWriteEnabled: true }, sync: { dgxExportDir: "" } }) }, "DGX export", false, "Direct DGX write enabled: no target"],
    [{ controlSettings: settings({ privacy: { directDgxWriteEnabled: true }, sync: { dgxExportDir: "  " } }) }, "DGX export", false, "Direct DGX write enabled:   "],
    [{ controlSettings: settings({ privacy: { directDgxWriteEnabled: true } }) }, "DGX export", true, "Direct DGX write enabled: /lab/rag/context"],
  ])("%j → %s ok=%s", (overrides, label, ok, detail) => {
    const item = system(overrides as Partial<Parameters<typeof buildSystemChecks>[0]>)[label];
    expect([item.ok, item.detail]).toEqual([ok, detail]);
  });

  it("fails remote privacy for an enabled remote provider until remote calls are allowed", () => {
    const enabled = providers({ openai: { enabled: true } }).filter((provider) => provider.enabled);
    expect(system({ enabledProviders: enabled })["Remote privacy"]).toMatchObject({
      ok: false,
      detail: "Remote calls are blocked unless explicitly enabled.",
    });
    expect(
      system({ enabledProviders: enabled, controlSettings: settings({ privacy: { allowRemoteProviders: true } }) })["Remote privacy"],
    ).toMatchObject({ ok: true, detail: "Remote calls are allowed." });
  });
});
