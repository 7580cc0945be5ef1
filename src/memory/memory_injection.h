#pragma once
// The saved-memory injection: every saved memory item ranked, a decision for each, and the
// selected ones rendered as one block for a prompt, with its activation trace. The items are
// read in one query and kept by the connection (sql::Connection::memo) while the capsule's count
// of item changes, kept by triggers on every connection, stands still: one row says whether any
// connection wrote to them since. Expiry is told at each injection.
//
//   auto injection = build_saved_memory_injection(db, {project_id, thread_id, "plan trip", ...});
//
// Payload lines are "- [scope:key] value" under a "type:" header per type (types in byte order),
// after an optional "Query hint: ..." line. The trace's field names, decisions and reasons are
// stored by the Lab with each run and read back by the explainability statistics and replays:
// they are a stored format. Characters count as Unicode scalar values; only `token_estimate`
// counts bytes. Writes nothing to the capsule. Like the connection, used by one thread at a time.

#include <string>
#include <utility>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

inline constexpr std::int64_t kDefaultInjectionItems = 24;
inline constexpr std::int64_t kDefaultInjectionChars = 32000;

Result<SavedMemoryInjection> build_saved_memory_injection(
    const sql::Connection& db, const BuildSavedMemoryInjectionRequest& req);

// The command's answer: the same injection as the compact JSON its record writes, byte for byte,
// with the trace written while the items are decided rather than held as records first.
struct SavedMemoryInjectionAnswer {
  // Handed over by write_json rather than copied: at 10,000 items the text runs to megabytes,
  // and the answer is made only to be sent.
  mutable std::string json;
};
Result<SavedMemoryInjectionAnswer> build_saved_memory_injection_answer(
    const sql::Connection& db, const BuildSavedMemoryInjectionRequest& req);
// The answer's text, for the command's reply; the answer is left empty.
inline std::string write_json(const SavedMemoryInjectionAnswer& answer) {
  return std::move(answer.json);
}

}  // namespace qm
