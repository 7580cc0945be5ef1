export const DEFAULT_CAPSULE_NAME = "Quillmark";
export const DEFAULT_CAPSULE_FILE_NAME = "quillmark.db";

/**
 * Turns a capsule's display name into a database file name: lower-case ASCII
 * letters and digits, every other run of characters collapsed into one "_".
 * A name with nothing usable falls back to the product's own file name.
 */
export function capsuleFileNameFromName(name: string): string {
  const stem = name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
  return `${stem || "quillmark"}.db`;
}
