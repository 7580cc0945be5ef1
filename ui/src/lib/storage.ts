// Guarded access to the web view's local and session storage. Storage can be missing, blocked or full; none of
// that is ever an error for the page: reads fall back, writes are dropped.

export type StorageKind = "local" | "session";

/** "local" gives local storage, any other kind session storage; null when the storage cannot be reached. */
export function getStorage(kind: StorageKind | string): Storage | null {
  try {
    if (typeof window === "undefined") return null;
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

function readText(kind: StorageKind, key: string): string | null {
  try {
    return getStorage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeText(kind: StorageKind, key: string, text: string): void {
  try {
    getStorage(kind)?.setItem(key, text);
  } catch {
    // A full or blocked storage only loses this value.
  }
}

function parseJson(text: string | null): unknown {
  if (text == null || text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function stringifyJson(value: unknown): string | null {
  try {
    const text = JSON.stringify(value);
    return text === undefined ? null : text;
  } catch {
    return null;
  }
}

/** True exactly when the stored text is "true"; `fallback` only when the key is absent or storage is unreachable. */
export function readLocalFlag(key: string, fallback = false): boolean {
  const text = readText("local", key);
  if (text == null) return fallback;
  return text === "true";
}

export function writeLocalFlag(key: string, value: boolean): void {
  writeText("local", key, value ? "true" : "false");
}

export function readLocalText(key: string): string | null {
  return readText("local", key);
}

export function writeLocalText(key: string, text: string): void {
  writeText("local", key, text);
}

/** The stored text parsed as JSON; null when absent, empty or not valid JSON. */
export function readLocalJson(key: string): unknown {
  return parseJson(readText("local", key));
}

export function writeLocalJson(key: string, value: unknown): void {
  const text = stringifyJson(value);
  if (text != null) writeText("local", key, text);
}

export function readSessionJson(key: string): unknown {
  return parseJson(readText("session", key));
}

export function writeSessionJson(key: string, value: unknown): void {
  const text = stringifyJson(value);
  if (text != null) writeText("session", key, text);
}

interface OneShotEnvelope {
  version: number;
  value: unknown;
}

/** Leaves a value for one later reader of the same page session. */
export function putSessionOneShot(key: string, version: number, value: unknown): void {
  const envelope: OneShotEnvelope = { version, value };
  writeSessionJson(key, envelope);
}

/**
 * Takes a one-shot value: the key is removed in the same step as it is read, also when the content is refused, so
 * a stale or foreign value can never be handed over twice.
 */
export function takeSessionOneShot<T>(key: string, version: number, validator: (value: unknown) => value is T): T | null;
export function takeSessionOneShot(key: string, version: number, validator: (value: unknown) => boolean): unknown;
export function takeSessionOneShot(key: string, version: number, validator: (value: unknown) => boolean): unknown {
  let text: string | null;
  try {
    const storage = getStorage("session");
    if (!storage) return null;
    text = storage.getItem(key);
    storage.removeItem(key);
  } catch {
    return null;
  }
  const envelope = parseJson(text);
  if (envelope == null || typeof envelope !== "object" || Array.isArray(envelope)) return null;
  const { version: storedVersion, value } = envelope as Partial<OneShotEnvelope>;
  if (storedVersion !== version) return null;
  try {
    return validator(value) ? value : null;
  } catch {
    return null;
  }
}
