#pragma once
// The request forms of retrieval and of the global annotation list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace qm {

// Only project_ids and thread_ids restrict a retrieval; the rest is read and carried.
struct RetrievalScope {
  std::optional<std::vector<std::int64_t>> project_ids;
  std::optional<std::vector<std::int64_t>> thread_ids;
  std::optional<std::vector<std::int64_t>> session_ids;
  std::optional<std::vector<std::int64_t>> tag_ids;
  std::optional<std::vector<std::int64_t>> curation_ids;
  std::optional<std::string> time_start_iso;
  std::optional<std::string> time_end_iso;
  bool operator==(const RetrievalScope&) const = default;
};
QM_RECORD(RetrievalScope, "RetrievalScope", QM_FIELD(project_ids), QM_FIELD(thread_ids),
          QM_FIELD(session_ids), QM_FIELD(tag_ids), QM_FIELD(curation_ids),
          QM_FIELD(time_start_iso), QM_FIELD(time_end_iso))

enum class RetrievalMode { lexical, hybrid, semantic_only };
QM_CLOSED_SET(RetrievalMode, "lexical", "hybrid", "semantic_only")

// The one request whose reader fills in defaults: an absent scope, mode or top_k (a null is
// not absent and fails).
struct RetrievalRequest {
  std::string query;
  RetrievalScope scope;
  RetrievalMode mode = RetrievalMode::lexical;
  std::uint64_t top_k = 50;
  bool operator==(const RetrievalRequest&) const = default;
};
QM_RECORD(RetrievalRequest, "RetrievalRequest", QM_FIELD(query),
          QM_FIELD(scope).or_default(RetrievalScope{}),
          QM_FIELD(mode).or_default(RetrievalMode::lexical), QM_FIELD(top_k).or_default(50))

struct ListAnnotationsFilter {
  std::optional<std::string> kind;
  std::optional<std::string> target_type;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> thread_id;
  std::optional<std::string> q;
  std::optional<std::string> tags;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const ListAnnotationsFilter&) const = default;
};
QM_RECORD(ListAnnotationsFilter, "ListAnnotationsFilter", QM_FIELD(kind), QM_FIELD(target_type),
          QM_FIELD(project_id), QM_FIELD(thread_id), QM_FIELD(q), QM_FIELD(tags), QM_FIELD(limit),
          QM_FIELD(offset))

}  // namespace qm
