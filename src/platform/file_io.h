#pragma once
// Whole-file reads and writes for the capsule store's own files (registry, meta files), and the
// temporary files they are written through.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qm {

// Every temporary or staging file of ours starts with this; no capsule may (see capsule_paths.h),
// so what start-up finds with it is a leftover of a process that died.
inline constexpr std::string_view kTemporaryPrefix = ".qm-";

// Device and inode: a file or folder renamed over a path is another one, even at the same path.
// While a handle on the old one is held its inode cannot be handed to a new one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what is at `path` (links followed), or none when nothing can be found there.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The platform's message with its error number: "No such file or directory (os error 2)".
std::string os_error_text(int code);

// A fresh sibling name for `path`: the prefix and a short random part, whatever the length of
// `path`'s own name.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// The whole file as bytes, or the operating system's text. Only a regular file is read (a FIFO or
// a device is refused without blocking on it), and only up to `max_bytes`.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `content` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader sees either the old file or the new one, never a torn one. Fails with the
// operating system's text; the temporary file is removed on every failure.
Status write_file_replacing(const std::filesystem::path& path, std::string_view content);

// The same, but never over an existing file: fails with "File exists (os error 17)" when
// something is at `path` already.
Status write_new_file(const std::filesystem::path& path, std::string_view content);

// Renames `from` to `to` only when nothing is at `to`, in one step.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary and staging files of ours directly inside `dir`.
void remove_temporary_files(const std::filesystem::path& dir);

}  // namespace qm
