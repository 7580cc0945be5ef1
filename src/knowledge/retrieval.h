#pragma once
// Retrieval over the message index: lexical (the index's BM25 order), hybrid (a larger pool of
// candidates re-ranked by a fixed blend of normalised relevance, query-term coverage and
// recency) and semantic-only (answered lexically, saying so).

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "knowledge/retrieval_records.h"
#include "knowledge/retrieval_response.h"
#include "platform/time_text.h"

namespace qm {

inline constexpr std::uint64_t kHybridMaxTopK = 400;
inline constexpr std::string_view kSemanticFallbackReason =
    "semantic_only not implemented; lexical fallback used";

// Checks top_k, then ranks the open capsule's messages by the request's mode.
Result<RetrievalResponse> retrieve(const OpenCapsule& capsule, const RetrievalRequest& request);

Result<RetrievalResponse> retrieve_lexical(const OpenCapsule& capsule,
                                           const RetrievalRequest& request);

// The hybrid re-ranking of lexical candidates, at the instant `now` (read once per request).
void blend_hybrid_scores(std::vector<RetrievalHit>& hits, std::string_view query, UtcTime now);

// The terms of the coverage: the query split at Unicode white space, each piece reduced to its
// letters and numbers and lower-cased, kept when at least 2 bytes long. Order and repeats stay.
std::vector<std::string> split_query_terms(std::string_view query);

// 1 / (whole days since created_at / 7 + 1); 0 for a text that is not RFC 3339 with an offset;
// 1 for a time in the future.
float recency_of(std::string_view created_at, UtcTime now);

// Stable: score descending, then created_at descending byte by byte, then message id ascending.
void sort_retrieval_hits(std::vector<RetrievalHit>& hits);

}  // namespace qm
