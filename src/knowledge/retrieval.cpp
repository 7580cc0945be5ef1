/*
 * Answers a message query in one of three ways and returns the hits with a note of how they were
 * ranked. `retrieve` checks the request, then picks the path by mode. The lexical path passes the
 * index's hits on in the order they came. The hybrid path fetches more hits than asked for,
 * overwrites their scores with a blend, sorts them and cuts the list to size, in that order. A
 * failure of the index search is returned unchanged on each path, and the index's catching-up flag
 * travels with the hits into the response.
 */
#include "knowledge/retrieval.h"

#include <algorithm>
#include <chrono>

#include <xapian.h>

#include "knowledge/message_index.h"
#include "knowledge/unicode_text.h"

namespace qm {
namespace {

// The three weights add up to 1, so with parts between 0 and 1 the blend stays in that range.
// Parts of 0.5, 1 and 0.5 give 0.325 + 0.25 + 0.05 = 0.625.
constexpr float kLexicalWeight = 0.65f;
constexpr float kCoverageWeight = 0.25f;
constexpr float kRecencyWeight = 0.10f;

// The content as the coverage compares it. Most chat text is all ASCII, which lower-cases byte by
// byte without the Unicode tables (a pool of 200 hits spent most of its blending time here).
std::string lowered_for_coverage(std::string_view content) {
  const bool ascii = std::all_of(content.begin(), content.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_text::lower_case(content);
  std::string lowered(content);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lowered;
}

// Terms must already be lower-cased, as `split_query_terms` leaves them. They match anywhere
// inside a word ("art" is found in "party"), and a repeated term counts each time.
float coverage_of(const std::string& content, const std::vector<std::string>& terms) {
  if (terms.empty()) return 0;
  const std::string lowered = lowered_for_coverage(content);
  std::size_t found = 0;
  for (const auto& term : terms) {
    if (lowered.find(term) != std::string::npos) ++found;
  }
  return static_cast<float>(found) / static_cast<float>(terms.size());
}

RetrievalHit to_retrieval_hit(IndexSearchHit hit) {
  return RetrievalHit{hit.message_id,
                      hit.thread_id,
                      hit.project_id,
                      std::move(hit.project_name),
                      std::move(hit.thread_title),
                      std::move(hit.content),
                      std::move(hit.created_at),
                      hit.score,
                      "message",
                      std::nullopt};
}

struct FoundHits {
  std::vector<RetrievalHit> hits;
  bool index_catching_up = false;
};

Result<FoundHits> search_hits(const OpenCapsule& capsule, const RetrievalRequest& request,
                              std::uint64_t limit) {
  auto found = search_index(capsule, request.query, limit, request.scope.project_ids,
                            request.scope.thread_ids);
  if (!found) return found.failure();
  FoundHits hits;
  hits.index_catching_up = found->index_catching_up;
  hits.hits.reserve(found->hits.size());
  for (auto& hit : found->hits) hits.hits.push_back(to_retrieval_hit(std::move(hit)));
  return hits;
}

Result<RetrievalResponse> retrieve_hybrid(const OpenCapsule& capsule,
                                          const RetrievalRequest& request) {
  // A top_k of 10 fetches 40 candidates and one of 150 is capped at 400. `retrieve` has already
  // refused a hybrid top_k above that cap, so the pool is never smaller than the answer.
  const std::uint64_t pool = std::min<std::uint64_t>(4 * request.top_k, kHybridMaxTopK);
  auto found = search_hits(capsule, request, pool);
  if (!found) return found.failure();
  std::vector<RetrievalHit>& hits = found->hits;
  if (!hits.empty()) {
    blend_hybrid_scores(hits, request.query, now_utc());
    sort_retrieval_hits(hits);
    // Cutting before the sort would lose hits from the pool's tail that the blend lifts into the
    // top.
    if (hits.size() > request.top_k) hits.resize(request.top_k);
  }
  RetrievalDebug debug{
      RetrievalMode::hybrid, false, std::nullopt, static_cast<std::int64_t>(pool),
      BlendWeights{kLexicalWeight, kCoverageWeight, kRecencyWeight, std::string(kBlendVersion)}};
  return RetrievalResponse{std::move(hits), RetrievalMode::hybrid, std::move(debug),
                           found->index_catching_up};
}

}  // namespace

std::vector<std::string> split_query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::string piece;
  bool in_piece = false;
  auto finish = [&] {
    // A piece of punctuation alone yields an empty term here, which the length test below removes.
    // "C++" becomes "c" and goes too, while "é" stays with its two bytes.
    if (in_piece) terms.push_back(unicode_text::lower_case(piece));
    piece.clear();
    in_piece = false;
  };
  for (Xapian::Utf8Iterator it(query.data(), query.size()); it != Xapian::Utf8Iterator(); ++it) {
    const unsigned ch = *it;
    if (unicode_text::is_white_space(ch)) {
      finish();
      continue;
    }
    in_piece = true;
    if (unicode_text::is_letter_or_number(ch)) Xapian::Unicode::append_utf8(piece, ch);
  }
  // The last piece has no white space after it to end it.
  finish();
  // The length test applies to the lower-cased text (lower-casing may change the length).
  std::erase_if(terms, [](const std::string& term) { return term.size() < 2; });
  return terms;
}

float recency_of(std::string_view created_at, UtcTime now) {
  auto when = parse_rfc3339(created_at);
  if (!when) return 0;
  // The cast drops part days: 6 days 23 hours counts as 6. At 7 whole days the result is 1 / (1 +
  // 1) = 0.5.
  const auto days = std::chrono::duration_cast<std::chrono::days>(now - *when).count();
  // Without the clamp, a time 7 days ahead would make the divisor zero.
  const float whole_days = days > 0 ? static_cast<float>(days) : 0.0f;
  return 1.0f / (whole_days / 7.0f + 1.0f);
}

void blend_hybrid_scores(std::vector<RetrievalHit>& hits, std::string_view query, UtcTime now) {
  const std::vector<std::string> terms = split_query_terms(query);
  float largest = 0;
  // The maximum is taken before the next loop overwrites the scores. Blending the same hits twice
  // would therefore normalise scores that are already blended.
  for (const auto& hit : hits) largest = std::max(largest, hit.score);
  for (auto& hit : hits) {
    // Relative to this pool only: its best hit gets 1, and if no score is above 0 every hit gets
    // 0.
    const float lexical_norm = largest > 0 ? hit.score / largest : 0.0f;
    const float coverage = coverage_of(hit.content, terms);
    const float recency = recency_of(hit.created_at, now);
    const float blended = kLexicalWeight * lexical_norm + kCoverageWeight * coverage;
    hit.score = blended + kRecencyWeight * recency;
    hit.score_components =
        ScoreComponents{lexical_norm, coverage, recency, std::string(kBlendVersion)};
  }
}

void sort_retrieval_hits(std::vector<RetrievalHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const RetrievalHit& a, const RetrievalHit& b) {
    // Equal scores, and scores that do not compare, fall through to the next key.
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.message_id < b.message_id;
  });
}

// Does not check top_k itself; `retrieve` does that before calling.
Result<RetrievalResponse> retrieve_lexical(const OpenCapsule& capsule,
                                           const RetrievalRequest& request) {
  auto found = search_hits(capsule, request, request.top_k);
  if (!found) return found.failure();
  return RetrievalResponse{std::move(found->hits), RetrievalMode::lexical, std::nullopt,
                           found->index_catching_up};
}

Result<RetrievalResponse> retrieve(const OpenCapsule& capsule, const RetrievalRequest& request) {
  if (request.top_k < 1) {
    return fail("top_k must be at least 1 (got " + std::to_string(request.top_k) + ")");
  }
  switch (request.mode) {
    case RetrievalMode::lexical:
      return retrieve_lexical(capsule, request);
    case RetrievalMode::semantic_only: {
      auto lexical = retrieve_lexical(capsule, request);
      if (!lexical) return lexical;
      // Only the debug record names the requested mode; the response's own mode stays lexical, as
      // that is how the hits were ranked.
      lexical->debug =
          RetrievalDebug{RetrievalMode::semantic_only, true, std::string(kSemanticFallbackReason),
                         std::nullopt, std::nullopt};
      return lexical;
    }
    case RetrievalMode::hybrid:
      // The upper limit applies to hybrid alone, because only its pool is capped. The message
      // spells out 400, so it has to change together with `kHybridMaxTopK`.
      if (request.top_k > kHybridMaxTopK) {
        return fail("top_k must be between 1 and 400 in hybrid mode (got " +
                    std::to_string(request.top_k) + ")");
      }
      return retrieve_hybrid(capsule, request);
  }
  return fail("Unknown retrieval mode");
}

}  // namespace qm
