#pragma once
// Reviewing a thread for memory candidates without any model: the user's messages are split into
// sentences, those holding a cue phrase become candidates (preference, rule, commitment or
// heuristic, the first list with a match deciding), and each candidate is filed as one pending
// "saved_memory" proposal of thread scope for the user to accept, edit or reject.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/library_records.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

struct MemoryCandidate {
  std::string type;
  std::string key;
  std::string value;  // also the quote
  std::string role;
  double confidence = 0;
  std::int64_t message_id = 0;
  bool operator==(const MemoryCandidate&) const = default;
};

// At most this many candidates per review, from the earliest sentences.
inline constexpr std::size_t kMaxReviewCandidates = 12;

// The candidates of a thread's messages, in order, de-duplicated within the call.
std::vector<MemoryCandidate> extract_memory_candidates(const std::vector<Message>& messages);

// The compact payload of one candidate's proposal, keys in ascending byte order at every level.
std::string thread_candidate_payload(const MemoryCandidate& candidate, std::int64_t thread_id,
                                     std::string_view thread_title, std::int64_t project_id);

// Reads the thread and files one proposal per candidate in one transaction: a failure files none
// of them. "Query returned no rows" for a thread that does not exist.
Result<ThreadReviewResult> review_thread_for_memory(const sql::Connection& db,
                                                    std::int64_t thread_id);

}  // namespace qm
