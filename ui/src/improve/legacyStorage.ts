// The web-storage keys the Improve pages used before the capsule's training state held their documents: read
// once as a fallback, then removed.
import { getStorage, readLocalJson } from "../lib/storage";

export const LEGACY_DATASET_DECISIONS_KEY = "quillmark:dataset-builder-decisions:v1";
export const LEGACY_DATASET_OVERRIDES_KEY = "quillmark:dataset-builder-overrides:v1";

/** The stored object, or an empty one when absent, unparseable or not an object. */
export function readLegacyObject<T extends object>(key: string): T {
  const value = readLocalJson(key);
  return value != null && typeof value === "object" && !Array.isArray(value) ? (value as T) : ({} as T);
}

/** The stored array, or null when absent, unparseable or not an array. */
export function readLegacyArray(key: string): unknown[] | null {
  const value = readLocalJson(key);
  return Array.isArray(value) ? value : null;
}

export function removeLegacyKey(key: string): void {
  try {
    getStorage("local")?.removeItem(key);
  } catch {
    // Blocked storage keeps the old value; it is only ever read as a fallback.
  }
}
