#pragma once
// The answer of `retrieve`: ranked hits with their scores and, for hybrid and semantic-only
// requests, a record of how they were ranked. Scores, components and weights are single
// precision and are written in the shortest form that reads back to the same value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/retrieval_records.h"
#include "records/record.h"

namespace qm {

inline constexpr std::string_view kBlendVersion = "hybrid_v1";

struct ScoreComponents {
  float lexical_norm = 0;
  float coverage = 0;
  float recency = 0;
  std::string blend_version;
  bool operator==(const ScoreComponents&) const = default;
};
QM_RECORD(ScoreComponents, "ScoreComponents", QM_FIELD(lexical_norm), QM_FIELD(coverage),
          QM_FIELD(recency), QM_FIELD(blend_version))

struct BlendWeights {
  float lexical = 0;
  float coverage = 0;
  float recency = 0;
  std::string blend_version;
  bool operator==(const BlendWeights&) const = default;
};
QM_RECORD(BlendWeights, "BlendWeights", QM_FIELD(lexical), QM_FIELD(coverage), QM_FIELD(recency),
          QM_FIELD(blend_version))

struct RetrievalDebug {
  RetrievalMode requested_mode = RetrievalMode::lexical;
  bool fallback_applied = false;
  std::optional<std::string> fallback_reason;
  std::optional<std::int64_t> candidate_pool_size;
  std::optional<BlendWeights> blend_weights;
  bool operator==(const RetrievalDebug&) const = default;
};
QM_RECORD(RetrievalDebug, "RetrievalDebug", QM_FIELD(requested_mode), QM_FIELD(fallback_applied),
          QM_FIELD(fallback_reason), QM_FIELD(candidate_pool_size), QM_FIELD(blend_weights))

struct RetrievalHit {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string thread_title;
  std::string content;
  std::string created_at;
  float score = 0;
  std::string source;
  std::optional<ScoreComponents> score_components;
  bool operator==(const RetrievalHit&) const = default;
};
QM_RECORD(RetrievalHit, "RetrievalHit", QM_FIELD(message_id), QM_FIELD(thread_id),
          QM_FIELD(project_id), QM_FIELD(project_name), QM_FIELD(thread_title), QM_FIELD(content),
          QM_FIELD(created_at), QM_FIELD(score), QM_FIELD(source), QM_FIELD(score_components))

struct RetrievalResponse {
  std::vector<RetrievalHit> hits;
  RetrievalMode used_mode = RetrievalMode::lexical;
  std::optional<RetrievalDebug> debug;
  // The message index did not yet hold every committed change when it answered: a message not
  // among the hits may be one not indexed yet.
  bool index_catching_up = false;
  bool operator==(const RetrievalResponse&) const = default;
};
QM_RECORD(RetrievalResponse, "RetrievalResponse", QM_FIELD(hits), QM_FIELD(used_mode),
          QM_FIELD(debug), QM_FIELD(index_catching_up))

}  // namespace qm
