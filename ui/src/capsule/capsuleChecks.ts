import type { CapsuleMeta } from "./capsuleTypes";

// The backend repeats these tests (without the final period); checking here
// first spares a round trip and keeps the passphrase prompt open.
export const CAPSULE_NAME_AND_PATH_REQUIRED = "Capsule name and logical path are required.";
export const CAPSULE_PATH_NOT_A_FILENAME =
  "Capsule path must be a filename inside the app data directory.";
export const CAPSULE_PATH_ALREADY_REGISTERED =
  "A capsule with this logical path is already registered.";
export const ACTIVE_CAPSULE_NOT_REMOVABLE =
  "Open another capsule before removing the active capsule.";

/**
 * Checks a new capsule's trimmed name and path against the registered entries.
 * Answers the failure text, or null when the backend may be asked.
 */
export function newCapsuleProblem(
  name: string,
  path: string,
  registered: readonly CapsuleMeta[],
): string | null {
  if (name === "" || path === "") return CAPSULE_NAME_AND_PATH_REQUIRED;
  if (path.includes("/") || path.includes("\\") || path === "." || path === "..") {
    return CAPSULE_PATH_NOT_A_FILENAME;
  }
  if (registered.some((entry) => entry.path === path)) return CAPSULE_PATH_ALREADY_REGISTERED;
  return null;
}
