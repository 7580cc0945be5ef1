// Texts of the capsule screens that describe what a capsule is. They say "passphrase-protected", never
// "encrypted": a capsule is a plain SQLite file whose passphrase only gates opening it in this program.

export const CAPSULES_INTRO =
  "Each capsule is a separate passphrase-protected workspace with its own projects, threads, and memories.";
export const LOGICAL_PATH_NOTE =
  "Logical path is the identifier used to create/open the passphrase-protected capsule file inside the app's data directory.";
export const CREATE_PASSPHRASE_DESCRIPTION =
  "Set a passphrase for this capsule. It will be used to create and open the local passphrase-protected workspace.";
export const OPEN_PASSPHRASE_DESCRIPTION =
  "Enter the passphrase for this capsule to open the local passphrase-protected workspace.";
export const NO_CAPSULE_DESCRIPTION =
  "Capsules are local passphrase-protected workspaces for projects, library imports, memory, runs, and exports.";
