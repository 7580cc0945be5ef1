#pragma once
// Where a capsule's files lie: the database directly inside the application data directory,
// and beside it the meta file, the full-text index folder and the media folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capsule/runtime_state.h"

namespace qm {

inline constexpr std::string_view kCapsulePathRuleText =
    "Capsule path must be a filename inside the app data directory";
inline constexpr std::string_view kCapsuleReservedNameText =
    "Capsule path must not be a name the app data directory keeps for its own files";

// The component test of the path rule: both "/" and "\" separate, a drive prefix ("C:"), a root,
// "." and ".." are components of their own; empty components and a "." after the first one are
// dropped. Answers the one normal name the logical path consists of, or the rule's text. No
// trimming: " a.db" names another file than "a.db".
// Names the data directory keeps for itself are refused with the reserved-name text: its own
// folders ("config", "webview"), our temporary files, and the shapes of a capsule's side files
// (extension "idx" or "assets", or ending in ".meta.json"), since a capsule of such a name would
// be another capsule's index, media folder or verifier, and deleting it would delete that.
Result<std::string> capsule_file_name(std::string_view logical_path);

// The application data directory, created with its missing parents. Fails with
// "Failed to resolve app data directory: unknown path" when the handle names none, or with the
// operating system's text when it cannot be created.
Result<std::filesystem::path> ensure_app_data_dir(const AppHandle& app);

// The path rule, then the data directory (created) joined with the capsule's file name.
Result<std::filesystem::path> resolve_capsule_path(const AppHandle& app,
                                                   std::string_view logical_path);

// The database's file name with its extension replaced: "research.db" -> "research.meta.json",
// "research" -> "research.meta.json", "my.notes.db" -> "my.notes.meta.json", ".db" ->
// ".db.meta.json".
std::filesystem::path capsule_meta_path(const std::filesystem::path& db_path);
std::filesystem::path capsule_index_path(const std::filesystem::path& db_path);  // stem + ".idx"
std::filesystem::path capsule_media_path(const std::filesystem::path& db_path);  // stem + ".assets"
// Where a full index build writes before it is swapped in: stem + ".idx.building", the name the
// message index's builder uses (knowledge/index_files.h); a killed build leaves it behind.
std::filesystem::path capsule_index_building_path(const std::filesystem::path& db_path);

}  // namespace qm
