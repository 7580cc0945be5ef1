#pragma once
// Whole-file reads and writes for the capsule store's own files (registry, meta files).

#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.h"

namespace qm {

// The platform's message with its error number: "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The whole file as bytes, or the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `content` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader sees either the old file or the new one, never a torn one. Fails with the
// operating system's text; the temporary file is removed on every failure.
Status write_file_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace qm
