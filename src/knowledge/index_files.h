#pragma once
// The file-system side of the message index: where its folders lie, flushing a finished build
// to the disk, and swapping it in place of the old index in one step.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace qm::index_files {

// The index folder of a capsule database: the database path with its extension replaced by
// "idx".
std::filesystem::path index_dir(const std::filesystem::path& db_path);
// Where a full build writes before it is swapped in: a sibling of the index folder.
std::filesystem::path build_dir(const std::filesystem::path& db_path);

// Whether anything (a folder, a file, a link, even a dangling one) is at the path.
bool something_at(const std::filesystem::path& path);

// Removes whatever is at the path; a symbolic link is removed as a link, never followed.
// Fails with the file system's text.
Status remove_entry(const std::filesystem::path& path);

// fsyncs one file, or one folder's entries when `directory`.
Status fsync_path(const std::filesystem::path& path, bool directory);

// fsyncs every file below the folder, then the folders themselves. An entry that goes while the
// folder is walked (a commit renaming its files meanwhile) is passed over.
Status flush_tree(const std::filesystem::path& dir);

// Puts `fresh` at `target` in one rename. Whatever was at `target` (an index, a file, a link)
// ends up at `fresh`'s old path, for the caller to remove. Then flushes the parent folder.
Status swap_into_place(const std::filesystem::path& fresh, const std::filesystem::path& target);

// The modification time of the path as RFC 3339 in UTC with "+00:00"; none when unreadable.
std::optional<std::string> modification_time_text(const std::filesystem::path& path);

}  // namespace qm::index_files
