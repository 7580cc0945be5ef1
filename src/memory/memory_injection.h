#pragma once
// The saved-memory injection: every saved memory item read in one ranked query, a decision for
// each, and the selected ones rendered as one block for a prompt, with its activation trace.
//
//   auto injection = compose_memory_injection(db_path, {project_id, thread_id, "plan trip", ...});
//
// Payload lines are "- [scope:key] value" under a "type:" header per type (types in byte order),
// after an optional "Query hint: ..." line. The trace's field names, decisions and reasons are
// stored by the Lab with each run and read back by the explainability statistics and replays:
// they are a stored format. Characters count as Unicode scalar values; only `token_estimate`
// counts bytes. Writes nothing.

#include <filesystem>

#include "memory/memory_records.h"
#include "base/result.h"

namespace qm {

inline constexpr std::int64_t kDefaultInjectionItems = 24;
inline constexpr std::int64_t kDefaultInjectionChars = 32000;

Result<SavedMemoryInjection> compose_memory_injection(const std::filesystem::path& db_path,
                                                      const BuildSavedMemoryInjectionRequest& req);

}  // namespace qm
