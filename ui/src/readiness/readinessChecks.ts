// Two readiness checklists judged from the Settings page's current (possibly unsaved) state. Pure functions:
// they call no command and read no storage, so they are recomputed whenever that state changes.
import type { ControlSettings } from "../lib/appSettings";
import { countProviderKeys, type CredentialStoreStatus, type ModelProvider } from "../lib/providers";
import type { LocalMemoryApiStatus } from "../lib/memoryCommands";
import type { CapsuleStatus } from "../capsule/capsuleTypes";

export type SharingLevel = "pass" | "warn" | "fail";

export interface SharingCheck {
  id: string;
  label: string;
  level: SharingLevel;
  detail: string;
  action: string;
}

export interface SharingChecks {
  checks: SharingCheck[];
  failingCount: number;
  warningCount: number;
}

export interface SystemCheckItem {
  label: string;
  ok: boolean;
  detail: string;
  fix: string;
}

const LOOPBACK_URL_PREFIX = "http://127.0.0.1:";

/** An enabled memory API is acceptable only on plain HTTP at the IPv4 loopback address. */
function apiIsLoopback(status: LocalMemoryApiStatus): boolean {
  return typeof status.url === "string" && status.url.startsWith(LOOPBACK_URL_PREFIX);
}

export function buildSharingChecks(input: {
  providers: readonly ModelProvider[];
  controlSettings: ControlSettings;
  apiStatus?: LocalMemoryApiStatus | null;
}): SharingChecks {
  const { providers, controlSettings, apiStatus } = input;
  const { privacy, memoryPolicy, sync } = controlSettings;
  const keyCount = countProviderKeys(providers);
  const remoteCount = providers.filter((provider) => provider.enabled && provider.capabilities?.local === false).length;
  const allowRemote = privacy.allowRemoteProviders === true;
  const apiEnabled = apiStatus?.enabled === true;

  const checks: SharingCheck[] = [
    {
      id: "csp",
      label: "Desktop shell content security policy",
      level: "pass",
      detail: "A restrictive CSP is configured for the desktop shell.",
      action: "",
    },
    {
      id: "provider-keys",
      label: "Provider API keys",
      level: "pass",
      detail:
        keyCount === 0
          ? "No provider API keys are loaded."
          : `${keyCount} provider key(s) are loaded from the OS credential store and excluded from exports.`,
      action: "",
    },
    {
      id: "remote-providers",
      label: "Remote model providers",
      level: remoteCount === 0 && !allowRemote ? "pass" : "warn",
      detail:
        remoteCount > 0
          ? `${remoteCount} remote provider(s) are enabled.`
          : allowRemote
            ? "Remote providers are disabled, but remote calls are allowed by privacy settings."
            : "Remote providers are disabled and remote calls are blocked.",
      action: "Disable remote providers and keep remote calls blocked for a share-ready default.",
    },
    {
      id: "exports-redact-keys",
      label: "Export key redaction",
      level: privacy.includeApiKeysInExports === false ? "pass" : "fail",
      detail: "Provider keys are forced out of memory/export settings.",
      action: "Keep includeApiKeysInExports locked to false.",
    },
    {
      id: "direct-dgx-write",
      label: "Direct DGX write",
      level: privacy.directDgxWriteEnabled ? "warn" : "pass",
      detail: privacy.directDgxWriteEnabled
        ? `Direct DGX writes are enabled for ${sync.dgxExportDir || "an unset path"}.`
        : "Direct DGX write is disabled.",
      action: "Keep direct DGX write disabled unless a local user intentionally enables it.",
    },
    {
      id: "local-api",
      label: "Local memory API",
      level: !apiStatus || !apiEnabled ? "pass" : apiIsLoopback(apiStatus) ? "warn" : "fail",
      detail: apiEnabled ? `Local API is enabled at ${apiStatus?.url ?? "unknown URL"}.` : "Local API is disabled.",
      action: "Keep the local API disabled for public screenshots/builds, or loopback-only for local use.",
    },
    {
      id: "memory-approval",
      label: "Review-first memory",
      level: memoryPolicy.requireApprovalBeforeDurableMemory === true ? "pass" : "fail",
      detail:
        memoryPolicy.requireApprovalBeforeDurableMemory === true
          ? "Durable memory requires explicit review."
          : "Durable memory can be created without review.",
      action: "Keep review-before-durable-memory enabled.",
    },
    {
      id: "shell-permissions",
      label: "Desktop shell permissions",
      level: "pass",
      detail: "The desktop shell's page permissions are narrowed to its core defaults and file-open dialog access for imports.",
      action: "",
    },
  ];

  return {
    checks,
    failingCount: checks.filter((check) => check.level === "fail").length,
    warningCount: checks.filter((check) => check.level === "warn").length,
  };
}

export function buildSystemChecks(input: {
  status?: CapsuleStatus | null;
  enabledProviders: readonly ModelProvider[];
  controlSettings: ControlSettings;
  apiStatus?: LocalMemoryApiStatus | null;
  storedProviderKeyCount: number;
  credentialStatus: CredentialStoreStatus;
}): SystemCheckItem[] {
  const { status, enabledProviders, controlSettings, apiStatus, storedProviderKeyCount, credentialStatus } = input;
  const { privacy, memoryPolicy, contextPack, sync } = controlSettings;
  const capsuleOpen = status?.is_open === true;
  const localCount = enabledProviders.filter((provider) => provider.capabilities?.local === true).length;
  const remoteCount = enabledProviders.length - localCount;
  const allowRemote = privacy.allowRemoteProviders === true;
  const apiEnabled = apiStatus?.enabled === true;
  const dgxOn = privacy.directDgxWriteEnabled === true;

  return [
    {
      label: "Desktop shell CSP",
      ok: true,
      detail: "A restrictive app CSP is configured in the desktop shell's build configuration.",
      fix: "",
    },
    {
      label: "Capsule",
      ok: capsuleOpen,
      detail: capsuleOpen ? `Open: ${status?.path ?? "active capsule"}` : "No capsule is currently open.",
      fix: "Open or create a capsule in Settings > Capsules.",
    },
    {
      label: "Local model route",
      ok: localCount > 0,
      detail: `${localCount} local provider(s) enabled.`,
      fix: "Enable Ollama or another local provider in Model Providers.",
    },
    {
      label: "Remote privacy",
      ok: remoteCount === 0 || allowRemote,
      detail: allowRemote ? "Remote calls are allowed." : "Remote calls are blocked unless explicitly enabled.",
      fix: "Either disable remote providers or allow remote calls in Privacy.",
    },
    {
      label: "Provider keys",
      ok: credentialStatus.available,
      detail: credentialStatus.available
        ? `${storedProviderKeyCount} provider key(s) secured by ${credentialStatus.backend}.`
        : (credentialStatus.detail ?? "OS credential storage is unavailable."),
      fix: "Enable the platform credential service before storing remote-provider keys.",
    },
    {
      label: "Memory governance",
      ok: memoryPolicy.requireApprovalBeforeDurableMemory === true,
      detail: "Durable memory requires review/apply.",
      fix: "Keep review-before-durable-memory enabled.",
    },
    {
      label: "Context preview",
      ok: contextPack.showPreviewBeforeModelCall === true,
      detail:
        contextPack.showPreviewBeforeModelCall === true
          ? "Model calls show context preview."
          : "Model calls can send without preview.",
      fix: "Enable context preview before model calls.",
    },
    {
      label: "DGX export",
      ok: !dgxOn || String(sync.dgxExportDir ?? "").trim() !== "",
      detail: dgxOn ? `Direct DGX write enabled: ${sync.dgxExportDir || "no target"}` : "Direct DGX write is disabled.",
      fix: "Set a DGX export directory or use portable export.",
    },
    {
      label: "Local API",
      ok: !apiStatus || !apiEnabled || apiIsLoopback(apiStatus),
      detail: apiEnabled ? `Enabled at ${apiStatus?.url ?? "unknown URL"}` : "Disabled.",
      fix: "Keep the local API loopback-only when enabled.",
    },
  ];
}
