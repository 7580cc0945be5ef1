// The nine model providers the page knows, the user's stored changes laid over them, and their API keys, which
// live only in memory here and in the OS credential store behind the backend, never in web storage.
import {
  clearProviderCredentials,
  getCredentialStoreStatus,
  getProviderCredential,
  setProviderCredential,
  type CredentialStoreStatus,
} from "./credentialCommands";
import { hasCommandBridge } from "./invokeCommand";
import { readLocalJson, writeLocalJson } from "./storage";
import { builtinProviders, type ModelProvider } from "./builtinProviders";

export { hasCommandBridge };
export type { CredentialStoreStatus };

export const MODEL_PROVIDERS_KEY = "quillmark:model-providers:v1";

export { builtinProviders, type ModelProvider, type ProviderCapabilities, type ProviderKind } from "./builtinProviders";

const INITIAL_CREDENTIAL_STATUS: CredentialStoreStatus = {
  backend: "OS credential store",
  secure: true,
  available: false,
  detail: "Credential store has not been initialized.",
};

const OUTSIDE_DESKTOP_STATUS: CredentialStoreStatus = {
  backend: "Unavailable outside the desktop application",
  secure: false,
  available: false,
  detail: "Provider credentials require the desktop application.",
};

// Held for the life of the page only.
const providerKeys = new Map<string, string>();
let credentialStatus: CredentialStoreStatus = { ...INITIAL_CREDENTIAL_STATUS };
// Providers whose stored key this page has read or written. Only for these does an empty key field say "no key";
// for the others the page simply does not know, and must not delete what the store holds.
const knownCredentialIds = new Set<string>();

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function storedElements(): Record<string, unknown>[] | null {
  const stored = readLocalJson(MODEL_PROVIDERS_KEY);
  if (!Array.isArray(stored)) return null;
  return stored.filter((element): element is Record<string, unknown> => isRecord(element) && typeof element.id === "string");
}

/** The nine built-ins in their order, each overlaid by the stored element of the same id, keys from memory. */
export function loadProviders(): ModelProvider[] {
  const stored = storedElements();
  if (stored == null) {
    return builtinProviders.map((provider) => ({ ...provider, capabilities: { ...provider.capabilities }, apiKey: null }));
  }
  const byId = new Map<string, Record<string, unknown>>();
  for (const element of stored) byId.set(element.id as string, element);
  return builtinProviders.map((builtin) => {
    const element = byId.get(builtin.id) ?? {};
    const storedCapabilities = isRecord(element.capabilities) ? element.capabilities : {};
    return {
      ...builtin,
      ...element,
      apiKey: providerKeys.get(builtin.id) ?? null,
      capabilities: { ...builtin.capabilities, ...storedCapabilities },
    } as ModelProvider;
  });
}

/** Writes the list in its order without any `apiKey` member. */
export function saveProviders(providers: readonly ModelProvider[]): void {
  writeLocalJson(
    MODEL_PROVIDERS_KEY,
    providers.map((provider) => {
      const { apiKey: _apiKey, ...withoutKey } = provider;
      return withoutKey;
    }),
  );
}

export function hasProviderKey(provider: Pick<ModelProvider, "apiKey">): boolean {
  return typeof provider.apiKey === "string" && provider.apiKey.trim() !== "";
}

export function countProviderKeys(providers: readonly ModelProvider[] = loadProviders()): number {
  return providers.filter(hasProviderKey).length;
}

export function getCredentialStatus(): CredentialStoreStatus {
  return credentialStatus;
}

/**
 * The start-up restore: read each built-in's key from the credential store, then move keys still left in web
 * storage into it and rewrite the stored list without them. A rejected command ends the restore where it stands.
 */
export async function restoreProviderKeys(): Promise<CredentialStoreStatus> {
  const moves: Array<[string, string]> = [];
  for (const element of storedElements() ?? []) {
    if (typeof element.apiKey === "string" && element.apiKey.trim() !== "") {
      moves.push([element.id as string, element.apiKey.trim()]);
    }
  }

  if (!hasCommandBridge()) {
    credentialStatus = { ...OUTSIDE_DESKTOP_STATUS };
    return credentialStatus;
  }

  credentialStatus = await getCredentialStoreStatus();
  if (!credentialStatus.available) return credentialStatus;

  // Reads change nothing, so all of them go out at once; their answers are taken in order, so a rejection still
  // ends the restore with only the providers before it known.
  const reads = builtinProviders.map((provider) => getProviderCredential(provider.id));
  reads.forEach((read) => read.catch(() => undefined));
  for (const [index, provider] of builtinProviders.entries()) {
    const key = await reads[index];
    if (typeof key === "string" && key !== "") providerKeys.set(provider.id, key);
    knownCredentialIds.add(provider.id);
  }

  for (const [providerId, secret] of moves) {
    await setProviderCredential(providerId, secret);
    providerKeys.set(providerId, secret);
    knownCredentialIds.add(providerId);
  }

  saveProviders(loadProviders());
  return credentialStatus;
}

function trimmedKey(provider: Pick<ModelProvider, "apiKey">): string {
  return typeof provider.apiKey === "string" ? provider.apiKey.trim() : "";
}

/**
 * Writes the keys of the list to the credential store, in order, one command at a time. A provider goes out only
 * when its stored key is known to this page or the user changed its key field: after a restore that stopped
 * part-way the unread providers show no key, and sending them would delete keys the store still holds.
 */
export async function saveProviderKeys(providers: readonly ModelProvider[]): Promise<void> {
  if (!credentialStatus.available) {
    const detail = credentialStatus.detail;
    throw new Error(detail != null && detail !== "" ? detail : "OS credential store is unavailable.");
  }
  for (const provider of providers) {
    const secret = trimmedKey(provider);
    const changed = secret !== (providerKeys.get(provider.id) ?? "");
    if (!changed && !knownCredentialIds.has(provider.id)) continue;
    await setProviderCredential(provider.id, secret);
    if (secret !== "") providerKeys.set(provider.id, secret);
    else providerKeys.delete(provider.id);
    knownCredentialIds.add(provider.id);
  }
}

/** Removes the keys of the listed providers from the store, empties the key map and stores the list keyless. */
export async function clearProviderKeys(providers: readonly ModelProvider[] = loadProviders()): Promise<ModelProvider[]> {
  if (hasCommandBridge()) {
    await clearProviderCredentials(providers.map((provider) => provider.id));
    for (const provider of providers) knownCredentialIds.add(provider.id);
  }
  providerKeys.clear();
  const cleared = providers.map((provider) => ({ ...provider, apiKey: null }));
  saveProviders(cleared);
  return cleared;
}
