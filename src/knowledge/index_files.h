#pragma once
// The file-system side of the message index: where its folders lie, flushing a finished build
// to the disk, and swapping it in place of the old index in one step.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace qm::index_files {

// The index folder of a capsule database: the database path with its extension replaced by
// "idx".
std::filesystem::path index_dir(const std::filesystem::path& db_path);
// Where a full build writes before it is swapped in: a sibling of the index folder.
std::filesystem::path build_dir(const std::filesystem::path& db_path);

// A folder the index no longer needs (a stopped build's work, or the old index after a swap) is
// renamed aside to a sibling of the index folder, "<index folder>.discarded-<n>" for a decimal n,
// and removed later, off the path of a stop. Answers the new path; fails with the file system's
// text. Two discards never take the same name.
Result<std::filesystem::path> discard_dir(const std::filesystem::path& dir,
                                          const std::filesystem::path& db_path);

// The discarded folders of the capsule at `db_path` (folders only, never a link or a file; names
// that merely begin like one are not).
std::vector<std::filesystem::path> discarded_dirs(const std::filesystem::path& db_path);

// Removes the discarded folders entry by entry, deepest first, never following a link out of
// them. Asks `stop` before each entry: once it answers true, fails with FailureCode::cancelled
// and leaves the rest for a later call.
Status remove_discarded(const std::filesystem::path& db_path, const std::function<bool()>& stop);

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
