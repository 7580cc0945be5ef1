/*
 * Picks sentences out of a thread's user messages by fixed cue phrases and files each one as a
 * memory proposal. Extraction works on the messages alone, without the database, so the same
 * messages in the same order give the same candidates. The review reads messages and thread first,
 * then turns each candidate into a JSON payload and creates the proposals inside one transaction.
 */
#include "library/thread_review.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "library/library_store.h"
#include "library/library_text.h"
#include "memory/memory_proposals.h"

namespace qm {
namespace {

// The confidence belongs to the list and not to the sentence: each candidate found through a list
// carries the same figure.
struct CueList {
  std::string_view type;
  double confidence;
  std::array<std::string_view, 8> phrases;  // unused slots stay empty
};

// Tested in this order; the first list with any phrase in the sentence gives the type.
constexpr std::array<CueList, 4> kCueLists = {{
    {"preference",
     0.72,
     {"i prefer", "i like", "i want", "i don't want", "i do not want", "i need", "i would like",
      "my preference"}},
    {"rule", 0.66, {"always", "never", "must", "should", "do not", "don't", "needs to", "has to"}},
    {"commitment", 0.62, {"i will", "we will", "i'm going to", "i am going to", "commit"}},
    {"heuristic",
     0.6,
     {"works best", "best way", "usually", "when ", "if ", "the idea is", "the goal is",
      "primary goal"}},
}};

constexpr std::size_t kMinSentenceBytes = 18;
constexpr std::size_t kMaxValueCharacters = 360;
constexpr std::size_t kMaxKeyTokens = 8;

// Expects lowercased text, as the phrases are lowercase. They match anywhere, also inside a longer
// word: "commit" is found in "committed". "i want you to always ask" holds cues of two lists and
// becomes a preference, because that list is tested first.
const CueList* matching_cues(const std::string& lowered) {
  for (const CueList& list : kCueLists) {
    for (std::string_view phrase : list.phrases) {
      // find reports an empty phrase at position 0 of any text. Without the first test, the spare
      // slots of "commitment" would claim each sentence that got that far, and "heuristic" would
      // never be reached.
      if (!phrase.empty() && lowered.find(phrase) != std::string::npos) return &list;
    }
  }
  return nullptr;
}

std::string candidate_key(std::string_view type, std::string_view value) {
  std::string key(type);
  key += ':';
  std::size_t kept = 0;
  for (std::string_view word : split_unicode_words(value)) {
    const std::string token = ascii_lower(keep_alphanumeric(word));
    // Counts bytes, not characters: "in" is dropped, while a single character of three bytes
    // stays.
    if (token.size() <= 2) continue;
    key += kept == 0 ? "" : "-";
    key += token;
    if (++kept == kMaxKeyTokens) break;
  }
  // When no word was long enough, the key still needs a part after the colon.
  if (kept == 0) key += "thread-note";
  return key;
}

}  // namespace

std::vector<MemoryCandidate> extract_memory_candidates(const std::vector<Message>& messages) {
  std::vector<MemoryCandidate> candidates;
  std::set<std::string> seen;
  for (const Message& message : messages) {
    if (message.role != "user") continue;
    std::string text = message.content;
    // A sentence wrapped over several lines stays one sentence, as only ".", "!" and "?" separate.
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find_first_of(".!?", start);
      const std::string_view piece = std::string_view(text).substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      // Goes on after the mark, or beyond the end when there is none left, which stops the loop.
      // Text that ends in a mark yields one last empty piece, and the length test drops it.
      start = end == std::string::npos ? text.size() + 1 : end + 1;
      const std::string_view trimmed = trim_unicode(piece);
      if (trimmed.size() < kMinSentenceBytes) continue;
      const CueList* cues = matching_cues(ascii_lower(trimmed));
      if (cues == nullptr) continue;
      // Cut by characters rather than bytes, so that the limit does not split a UTF-8 sequence.
      const std::string value(first_scalars(trimmed, kMaxValueCharacters));
      // Repeats are dropped across all messages, ASCII case ignored. The first occurrence stays
      // and gives the candidate its message id.
      if (!seen.insert(std::string(cues->type) + ":" + ascii_lower(value)).second) continue;
      candidates.push_back({std::string(cues->type), candidate_key(cues->type, value), value,
                            message.role, cues->confidence, message.id});
      // The limit ends the whole scan, so earlier messages take precedence over later ones.
      if (candidates.size() == kMaxReviewCandidates) return candidates;
    }
  }
  return candidates;
}

std::string thread_candidate_payload(const MemoryCandidate& candidate, std::int64_t thread_id,
                                     std::string_view thread_title, std::int64_t project_id) {
  // nlohmann's json keeps object keys sorted by bytes, which is the order the payload needs.
  const nlohmann::json payload = {
      {"evidence", {{"message_id", candidate.message_id}, {"quote", candidate.value}}},
      {"kind", "thread_memory_candidate"},
      {"memory_item",
       {{"confidence", candidate.confidence},
        {"key", candidate.key},
        {"scope", "thread"},
        {"scope_id", thread_id},
        {"tags", {"thread-review", "deterministic-extract"}},
        {"type", candidate.type},
        {"value", candidate.value}}},
      {"requested_actions",
       {"review_saved_memory_candidate", "accept_reject_or_edit_before_apply"}},
      {"source_message_id", candidate.message_id},
      {"source_role", candidate.role},
      {"source_thread_id", thread_id},
      {"target_id", thread_id},
      {"target_name", std::string(thread_title)},
      {"target_project_id", project_id},
  };
  // Invalid UTF-8 in a title or quote becomes U+FFFD; with the default handler dump would throw.
  // The -1 keeps the payload on one line.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ThreadReviewResult> review_thread_for_memory(const sql::Connection& db,
                                                    std::int64_t thread_id) {
  auto messages = get_thread_messages(db, thread_id);
  if (!messages) return messages.failure();
  std::int64_t project_id = 0;
  std::string title;
  auto st = db.prepare("SELECT project_id, title FROM threads WHERE id = ?1");
  if (!st) return st.failure();
  // The columns go into the variables outside; the returned true only says that both were read.
  auto thread = sql::query_single_row(*st, {thread_id}, [&](sqlite3_stmt* s) -> Result<bool> {
    auto project = sql::column_i64(s, 0);
    if (!project) return project.failure();
    auto text = sql::column_text(s, 1);
    if (!text) return text.failure();
    project_id = *project;
    title = std::move(*text);
    return true;
  });
  if (!thread) return thread.failure();

  const std::vector<MemoryCandidate> candidates = extract_memory_candidates(*messages);
  ThreadReviewResult result;
  // The whole batch or none of it: a retry after a failure files each candidate once.
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  for (const MemoryCandidate& candidate : candidates) {
    const CreateMemoryProposalRequest request{
        "saved_memory", std::nullopt, "thread",
        thread_candidate_payload(candidate, thread_id, title, project_id)};
    auto id = create_memory_proposal(db, request);
    // Leaves before the commit, so the proposals already created in this batch do not remain.
    if (!id) return id.failure();
    result.proposal_ids.push_back(*id);
  }
  if (auto committed = transaction->commit(); !committed) return committed.failure();
  result.created_count = result.proposal_ids.size();
  // Both sizes are unsigned and one message can give several candidates, so the test keeps 2 - 3
  // from wrapping around and answers 0. Ten messages with three candidates give 7.
  result.skipped_count =
      messages->size() > candidates.size() ? messages->size() - candidates.size() : 0;
  return result;
}

}  // namespace qm
