// The deterministic thread review: which sentences become candidates, their keys and values, the
// limits, and the proposals it files through the memory store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/thread_review.h"
#include "library_fixture.h"

namespace qm {
namespace {

// Checks how user messages turn into memory candidates, first on plain message lists and then
// through the database. candidates_of wraps each text as a user message with ids counting from 1,
// so a test can tell which message a candidate came from. The extraction tests pin the cue, the
// key, the value and the limits, and one more pins the exact payload text. The fixture tests at
// the end run the whole review on stored threads, where the candidates become pending proposals
// that are filed together or not at all.
std::vector<MemoryCandidate> candidates_of(const std::vector<std::string>& user_texts) {
  std::vector<Message> messages;
  std::int64_t id = 1;
  for (const std::string& text : user_texts) messages.push_back({id++, "user", text, "t"});
  return extract_memory_candidates(messages);
}

TEST(ThreadReviewExtract, CueOrderTypesKeysAndValues) {
  struct Case {
    std::string text;
    std::string type;  // empty: no candidate
    double confidence;
    std::string key;
    std::string value;
  };
  // A key is the type followed by the lowercased words joined with hyphens. Words of one or two
  // letters fall out, so "do" is gone from the rule's key, and at most eight words are kept. When
  // no word is left the key ends in "thread-note". An apostrophe vanishes without splitting its
  // word, and letters such as "ö" and "ß" stay. The rule sentence also contains "when", which the
  // later row files as a heuristic, so the order in which cues are tried matters.
  const std::vector<Case> cases = {
      {"I prefer short answers.", "preference", 0.72, "preference:prefer-short-answers",
       "I prefer short answers"},
      {"Never.", "", 0, "", ""},
      {"You should always do this when tired", "rule", 0.66,
       "rule:you-should-always-this-when-tired", "You should always do this when tired"},
      {"Commitments matter greatly to me today", "commitment", 0.62,
       "commitment:commitments-matter-greatly-today", "Commitments matter greatly to me today"},
      {"If so, do it, as is, on it", "heuristic", 0.6, "heuristic:thread-note",
       "If so, do it, as is, on it"},
      {"I DON'T WANT long intros at all", "preference", 0.72,
       "preference:dont-want-long-intros-all", "I DON'T WANT long intros at all"},
      {"Nothing to see here, move along", "", 0, "", ""},
      {"one two three four five six seven eight nine ten when ok", "heuristic", 0.6,
       "heuristic:one-two-three-four-five-six-seven-eight", ""},
      {"Größere Dateien brauchen usually mehr Zeit", "heuristic", 0.6,
       "heuristic:größere-dateien-brauchen-usually-mehr-zeit", ""},
  };
  for (const Case& c : cases) {
    // Adds the sentence to the failure output, since the assertions below are the same lines for
    // every case.
    SCOPED_TRACE(c.text);
    const auto found = candidates_of({c.text});
    if (c.type.empty()) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, c.type);
    EXPECT_DOUBLE_EQ(found[0].confidence, c.confidence);
    EXPECT_EQ(found[0].key, c.key);
    // An empty value in the table means that the value is not checked, not that it should be
    // empty.
    if (!c.value.empty()) {
      EXPECT_EQ(found[0].value, c.value);
    }
    EXPECT_EQ(found[0].role, "user");
  }
}

TEST(ThreadReviewExtract, PiecesLengthsDuplicatesAndTheCap) {
  // Exactly 18 bytes is considered, 17 is not; line feeds join lines, "!" and "?" split too.
  EXPECT_TRUE(candidates_of({"i need tea now!!.."}).empty());  // pieces of 14 bytes and less
  EXPECT_TRUE(candidates_of({"i need tea now ok"}).empty());   // 17 bytes
  // The "!" ends the sentence and is not part of it, so this is still 17 bytes.
  EXPECT_EQ(candidates_of({"i need tea now ok!"}).size(), 0u);
  // A comma does not split, so here the extra byte counts and the sentence reaches the minimum.
  EXPECT_EQ(candidates_of({"i need tea now, ok"}).size(), 1u);  // 18 bytes
  // The line feed becomes a space inside the first sentence, while "?" starts a new one.
  const auto joined = candidates_of({"I would like\nshorter replies? We will see about that"});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].value, "I would like shorter replies");
  EXPECT_EQ(joined[1].type, "commitment");

  // Duplicates within one call, also in another letter case, count once; another type does not
  // collide.
  const auto deduplicated = candidates_of(
      {"I prefer short answers.", "i PREFER short answers", "I prefer short answers"});
  // The three texts are separate messages, so duplicates are tracked across the whole call and not
  // per message.
  EXPECT_EQ(deduplicated.size(), 1u);

  // 360 characters (not bytes) of a longer sentence, and keys from those only.
  std::string long_text = "I prefer ";
  // Each "é" takes two bytes in UTF-8, so a limit in bytes would give a different result from a
  // limit in characters.
  for (int i = 0; i < 500; ++i) long_text += "é";
  long_text += " tailword";
  const auto long_found = candidates_of({long_text});
  ASSERT_EQ(long_found.size(), 1u);
  EXPECT_EQ(
      long_found[0].value, std::string("I prefer ") + [] {
        std::string s;
        for (int i = 0; i < 351; ++i) s += "é";
        return s;
      }());
  // "tailword" would be only the third word of the key, well within eight, so its absence comes
  // from the shortened text.
  EXPECT_EQ(long_found[0].key.find("tailword"), std::string::npos);

  // Only the 12 earliest of 40 qualifying sentences.
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) {
    // Each text holds two qualifying sentences. "We will try plan 0" is exactly 18 bytes, so the
    // shortest of them just passes the minimum.
    many.push_back("I prefer option number " + std::to_string(i) + ". We will try plan " +
                   std::to_string(i));
  }
  const auto capped = candidates_of(many);
  ASSERT_EQ(capped.size(), kMaxReviewCandidates);
  EXPECT_EQ(capped[0].value, "I prefer option number 0");
  // Two candidates per message put index 11 at the second sentence of the text with number 5. Ids
  // start at 1, so that message has id 6.
  EXPECT_EQ(capped[11].value, "We will try plan 5");
  EXPECT_EQ(capped[11].message_id, 6);
}

TEST(ThreadReviewExtract, OnlyRoleUserCounts) {
  // All three texts are identical, so only the id shows which message was used. The role is
  // compared exactly: "User" does not count as "user".
  const std::vector<Message> messages = {{1, "assistant", "I prefer long answers always", "t"},
                                         {2, "User", "I prefer long answers always", "t"},
                                         {3, "user", "I prefer long answers always", "t"}};
  const auto found = extract_memory_candidates(messages);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message_id, 3);
}

TEST(ThreadReviewExtract, PayloadKeysSortedAndCompact) {
  // The quotes inside the value show that it is escaped in both places where the payload carries
  // it.
  const MemoryCandidate candidate{
      "preference", "preference:tea", "I prefer \"tea\"", "user", 0.72, 9};
  EXPECT_EQ(thread_candidate_payload(candidate, 4, "Chat é", 2),
            R"({"evidence":{"message_id":9,"quote":"I prefer \"tea\""},)"
            R"("kind":"thread_memory_candidate","memory_item":{"confidence":0.72,)"
            R"("key":"preference:tea","scope":"thread","scope_id":4,)"
            R"("tags":["thread-review","deterministic-extract"],"type":"preference",)"
            R"("value":"I prefer \"tea\""},"requested_actions":["review_saved_memory_candidate",)"
            R"("accept_reject_or_edit_before_apply"],"source_message_id":9,"source_role":"user",)"
            R"("source_thread_id":4,"target_id":4,"target_name":"Chat é","target_project_id":2})");
}

// Adds nothing to the base fixture but gives these tests their own suite. GoogleTest does not let
// TEST and TEST_F share a suite name, which is why the tests without a capsule use
// ThreadReviewExtract.
class ThreadReview : public testing::LibraryCapsule {};

TEST_F(ThreadReview, FilesPendingProposalsAndCountsSkipped) {
  const auto source = add_source("claude", "Planning");
  // Only the first sentence gives a candidate. The second is long enough but has no cue.
  add_message(source.session, "user", "I prefer short answers. Thanks a lot for it");
  add_message(source.session, "assistant", "You should always ask me first");
  add_message(source.session, "user", "We will ship on Friday for sure");
  // Short filler messages bring the thread to ten, so that the skipped count is clearly different
  // from the created count.
  for (int i = 0; i < 7; ++i) add_message(source.session, "user", "ok");

  auto result = review_thread_for_memory(db(), source.thread);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->created_count, 2u);
  EXPECT_EQ(result->skipped_count, 8u);  // 10 messages, 2 candidates
  ASSERT_EQ(result->proposal_ids.size(), 2u);
  const auto rows = query(
      "SELECT proposal_type, source_run_id, target_scope, status, payload_json FROM "
      "memory_proposals ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "saved_memory");
  EXPECT_EQ(rows[0][1], "<null>");
  EXPECT_EQ(rows[0][2], "thread");
  EXPECT_EQ(rows[0][3], "pending");
  // Proposals are filed in message order, so the second row belongs to the "We will ship" message.
  const auto payload = nlohmann::json::parse(rows[1][4]);
  EXPECT_EQ(payload["target_name"], "Planning");
  EXPECT_EQ(payload["target_project_id"], source.project);
  EXPECT_EQ(payload["memory_item"]["type"], "commitment");
  // Each filed proposal brings exactly one action row.
  EXPECT_EQ(count("memory_proposal_actions"), 2);

  // Again: the same proposals again (only one call de-duplicates).
  auto again = review_thread_for_memory(db(), source.thread);
  ASSERT_TRUE(again);
  EXPECT_EQ(count("memory_proposals"), 4);

  // More candidates than messages: skipped is 0, not negative.
  const auto dense = add_source("grok", "Dense");
  // One message with three candidates: 1 - 3 would be below zero, which an unsigned count would
  // turn into a huge number.
  add_message(dense.session, "user",
              "I prefer tea in the morning. We will meet at noon today. You must call me first");
  auto dense_result = review_thread_for_memory(db(), dense.thread);
  ASSERT_TRUE(dense_result);
  EXPECT_EQ(dense_result->created_count, 3u);
  EXPECT_EQ(dense_result->skipped_count, 0u);

  // An unknown thread is an error, unlike the quiet thread below, which exists and answers
  // successfully with nothing created.
  auto missing = review_thread_for_memory(db(), 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");

  const auto quiet = add_source("grok", "Quiet");
  add_message(quiet.session, "assistant", "I prefer to answer politely always");
  auto none = review_thread_for_memory(db(), quiet.thread);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->created_count, 0u);
  EXPECT_TRUE(none->proposal_ids.empty());
  EXPECT_EQ(none->skipped_count, 1u);
}

TEST_F(ThreadReview, AFailureInTheBatchFilesNothingAndARetryFilesEachOnce) {
  const auto source = add_source("chatgpt", "Batch");
  add_message(source.session, "user",
              "I prefer tea in the morning. We will meet at noon today. You must call me first. "
              "I would like shorter replies please");
  // With this row the table is not empty beforehand, so the test can also see that a rollback
  // leaves older proposals alone.
  exec(
      "INSERT INTO memory_proposals (proposal_type, target_scope, payload_json) "
      "VALUES ('saved_memory', 'global', '{}')");
  // Read after the row above went in, so the later checks measure only what the review adds.
  const std::int64_t actions_before = count("memory_proposal_actions");
  // The third proposal of the batch is refused.
  exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON memory_proposals "
      "WHEN (SELECT COUNT(*) FROM memory_proposals) = 3 "
      "BEGIN SELECT RAISE(ABORT, 'third proposal refused'); END");

  auto failed = review_thread_for_memory(db(), source.thread);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "third proposal refused");
  // RAISE(ABORT) undoes only the statement that hit it. The two earlier inserts disappear only
  // because the review wraps the whole batch in one transaction.
  EXPECT_EQ(count("memory_proposals"), 1);
  EXPECT_EQ(count("memory_proposal_actions"), actions_before);

  // Without this the retry would reach a count of 3 again and fail at the same place.
  exec("DROP TRIGGER refuse_third");
  auto retried = review_thread_for_memory(db(), source.thread);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->created_count, 4u);
  // The scope filter leaves out the older global proposal. Four rows with four distinct keys mean
  // that nothing from the failed run was left to be doubled.
  EXPECT_EQ(
      query("SELECT COUNT(*), COUNT(DISTINCT json_extract(payload_json, '$.memory_item.key')) "
            "FROM memory_proposals WHERE target_scope = 'thread'"),
      (testing::Rows{{"4", "4"}}));
  EXPECT_EQ(count("memory_proposal_actions"), actions_before + 4);
}

}  // namespace
}  // namespace qm
