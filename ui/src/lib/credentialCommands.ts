// The provider-credential commands, one function each. The keys live in the OS credential store behind the
// backend; each call sends exactly the command's arguments and resolves with its answer or rejects with the
// backend's error text.
import { invokeCommand } from "./invokeCommand";

// Generated from the backend's records.
import type { CredentialStoreStatus } from "../types/backendRecords";
export type { CredentialStoreStatus } from "../types/backendRecords";

export function getCredentialStoreStatus(): Promise<CredentialStoreStatus> {
  return invokeCommand<CredentialStoreStatus>("get_credential_store_status");
}

/** The stored key of one provider, or null (or an empty text) when it has none. */
export function getProviderCredential(providerId: string): Promise<string | null> {
  return invokeCommand<string | null>("get_provider_credential", { providerId });
}

/** Stores the key of one provider; an empty secret removes it. */
export function setProviderCredential(providerId: string, secret: string): Promise<unknown> {
  return invokeCommand("set_provider_credential", { providerId, secret });
}

export function clearProviderCredentials(providerIds: string[]): Promise<unknown> {
  return invokeCommand("clear_provider_credentials", { providerIds });
}
