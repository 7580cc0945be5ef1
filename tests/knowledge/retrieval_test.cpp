// Retrieval: the three modes on a real capsule and index, the hybrid blend's parts on their own
// (terms, coverage, recency, normalisation, order), and the refused top_k values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_format.h"
#include "knowledge/message_index.h"
#include "knowledge/retrieval.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SeededCapsule;

// A request the reader refuses is recorded as a test failure, and a default request is returned so
// that the calling test runs on instead of dereferencing an error. Text that is not JSON at all
// makes the parser throw, which ends the test.
RetrievalRequest request_of(const std::string& json) {
  auto read = read_value<RetrievalRequest>(nlohmann::json::parse(json));
  EXPECT_TRUE(read) << read.error();
  return read ? *read : RetrievalRequest{};
}

// Keeps the order of the hits, so a caller that only cares which messages were found has to sort
// the result first.
std::vector<std::int64_t> ids_of(const RetrievalResponse& response) {
  std::vector<std::int64_t> ids;
  for (const auto& hit : response.hits) ids.push_back(hit.message_id);
  return ids;
}

// Makes a hit by hand for the blend tests, which need no capsule or index. The score stands for
// the lexical score that the blend normalises, and created_at is taken as raw text so that tests
// can pass values that are not times.
RetrievalHit hit(std::int64_t id, float score, std::string created_at, std::string content = "") {
  RetrievalHit h;
  h.message_id = id;
  h.score = score;
  h.created_at = std::move(created_at);
  h.content = std::move(content);
  h.source = "message";
  return h;
}

// Each test gets its own capsule of 60 messages that all contain "budget", in one thread. SetUp
// only writes messages and never searches, so no index folder exists when a test begins; the
// refusal test depends on that.
class RetrievalModes : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto project = capsule.project("Launch");
    const auto thread = capsule.thread(project, "Plans");
    capsule.exec("BEGIN");
    // Every third message holds "budget" twice, which gives the matches different scores to be
    // ordered by. The day is 1 + i % 9, so it stays between 1 and 9 and the fixed "0" before it
    // always makes a valid two-digit day.
    for (int i = 0; i < 60; ++i) {
      capsule.message(thread, "budget line " + std::to_string(i) + (i % 3 == 0 ? " budget" : ""),
                      "2026-01-0" + std::to_string(1 + i % 9) + "T10:00:00Z");
    }
    capsule.exec("COMMIT");
  }
  Result<RetrievalResponse> run(const std::string& json) {
    return retrieve(capsule.open(), request_of(json));
  }
  SeededCapsule capsule;
};

TEST_F(RetrievalModes, OnlyAQueryIsLexicalWithFiftyHitsAndNoDebug) {
  auto response = run(R"({"query": "budget"})");
  ASSERT_TRUE(response) << response.error();
  // All 60 messages match, so the 50 comes from the default top_k and not from running out of
  // matches.
  EXPECT_EQ(response->hits.size(), 50u);
  EXPECT_EQ(response->used_mode, RetrievalMode::lexical);
  EXPECT_FALSE(response->debug);
  for (const auto& h : response->hits) {
    EXPECT_EQ(h.source, "message");
    EXPECT_FALSE(h.score_components);
  }
  const auto json = nlohmann::json::parse(write_json(*response));
  // The parsed value is const, and indexing a const JSON object needs the key to exist. Unset
  // fields therefore have to be written as null, not left out. The count of 10 below includes such
  // null fields, so adding a field to a hit changes it.
  EXPECT_TRUE(json["debug"].is_null());
  EXPECT_EQ(json["used_mode"], "lexical");
  EXPECT_EQ(json["hits"][0].size(), 10u);
  EXPECT_TRUE(json["hits"][0]["score_components"].is_null());
}

TEST_F(RetrievalModes, SemanticOnlyAnswersTheLexicalHitsAndSaysSo) {
  auto lexical = run(R"({"query": "budget line", "top_k": 7})");
  auto semantic = run(R"({"query": "budget line", "top_k": 7, "mode": "semantic_only"})");
  ASSERT_TRUE(lexical && semantic);
  // Compares whole hits, not just their ids, so the fallback has to give the same scores, fields
  // and order as a plain lexical search.
  EXPECT_EQ(semantic->hits, lexical->hits);
  EXPECT_EQ(semantic->used_mode, RetrievalMode::lexical);
  ASSERT_TRUE(semantic->debug);
  // Compared as text, which also fixes the order of the keys. The pool size and the weights are
  // null because no blending took place.
  EXPECT_EQ(write_json(*semantic->debug),
            R"({"requested_mode":"semantic_only","fallback_applied":true,)"
            R"("fallback_reason":"semantic_only not implemented; lexical fallback used",)"
            R"("candidate_pool_size":null,"blend_weights":null})");
}

TEST_F(RetrievalModes, HybridPoolSizes) {
  // The pool is four times top_k with a ceiling of 400: 5 gives 20, 1 gives 4, while 150 would
  // give 600 and is held at 400. The number of hits is the smaller of top_k and the 60 messages
  // that match.
  struct Case {
    int top_k;
    std::int64_t pool;
    std::size_t hits;
  };
  for (const Case& c : {Case{5, 20, 5}, Case{150, 400, 60}, Case{400, 400, 60}, Case{1, 4, 1}}) {
    SCOPED_TRACE(c.top_k);
    auto response =
        run(R"({"query": "budget", "mode": "hybrid", "top_k": )" + std::to_string(c.top_k) + "}");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->used_mode, RetrievalMode::hybrid);
    ASSERT_TRUE(response->debug);
    EXPECT_EQ(response->debug->candidate_pool_size, c.pool);
    EXPECT_EQ(response->hits.size(), c.hits);
    for (const auto& h : response->hits) ASSERT_TRUE(h.score_components);
  }
}

TEST_F(RetrievalModes, HybridWithoutMatchesStillExplainsItself) {
  auto response = run(R"({"query": "nothingmatches", "mode": "hybrid", "top_k": 5})");
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(response->hits.empty());
  // The pool size is the one asked for, 4 * 5 = 20, not the number of candidates found, so it is
  // reported even when there are none. The weights must print in their short decimal form, 0.65
  // and not a longer expansion of the float.
  EXPECT_EQ(write_json(*response),
            R"({"hits":[],"used_mode":"hybrid","debug":{"requested_mode":"hybrid",)"
            R"("fallback_applied":false,"fallback_reason":null,"candidate_pool_size":20,)"
            R"("blend_weights":{"lexical":0.65,"coverage":0.25,"recency":0.1,)"
            R"("blend_version":"hybrid_v1"}},"index_catching_up":false})");
}

TEST_F(RetrievalModes, HybridHitsAreTheBlendInItsOrder) {
  // With top_k at 60 the pool is 240, so every message is a candidate and none is cut before the
  // blend.
  auto response = run(R"({"query": "budget", "mode": "hybrid", "top_k": 60})");
  ASSERT_TRUE(response) << response.error();
  ASSERT_FALSE(response->hits.empty());
  float largest_norm = 0;
  for (std::size_t i = 0; i < response->hits.size(); ++i) {
    const auto& h = response->hits[i];
    const auto& c = *h.score_components;
    // Exact float equality holds only if the blend adds the parts in this grouping and in single
    // precision; regrouping the sum can change the last bit. The expected value uses the recency
    // reported in the hit, so the test does not depend on the day it runs.
    EXPECT_EQ(h.score, (0.65f * c.lexical_norm + 0.25f * c.coverage) + 0.10f * c.recency);
    EXPECT_EQ(c.coverage, 1.0f);
    EXPECT_EQ(c.blend_version, "hybrid_v1");
    // The best lexical hit need not come first, since a newer message can overtake it through
    // recency. The maximum is therefore gathered over all hits and checked after the loop.
    largest_norm = std::max(largest_norm, c.lexical_norm);
    if (i > 0) {
      EXPECT_GE(response->hits[i - 1].score, h.score);
    }
  }
  EXPECT_EQ(largest_norm, 1.0f);
}

TEST_F(RetrievalModes, TopKOutOfRangeIsRefusedBeforeTheIndexIsTouched) {
  // Zero is refused in all three modes, but 401 only in hybrid, where the limit is 400. The
  // lexical search at the end of the test accepts 401 and returns all 60 matches.
  for (const char* json : {R"({"query": "budget", "top_k": 0})",
                           R"({"query": "budget", "top_k": 0, "mode": "hybrid"})",
                           R"({"query": "budget", "top_k": 0, "mode": "semantic_only"})",
                           R"({"query": "budget", "top_k": 401, "mode": "hybrid"})"}) {
    SCOPED_TRACE(json);
    auto response = run(json);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error(), HasSubstr("top_k"));
  }
  // This check has to come before the lexical search below, because a successful search builds the
  // index and creates the folder.
  EXPECT_FALSE(std::filesystem::exists(capsule.index_dir()));
  auto lexical = run(R"({"query": "budget", "top_k": 401})");
  ASSERT_TRUE(lexical) << lexical.error();
  EXPECT_EQ(lexical->hits.size(), 60u);
}

// Many hits have their stored fields read by several threads at once, each through its own
// handle on the index: every answer holds the fields of the latest commit, after a sync and after
// a full build replaced the folder, in the order of the hits.
TEST_F(RetrievalModes, HitsCarryTheFieldsOfTheLatestCommit) {
  const auto expect_contents = [&](const std::string& prefix) {
    SCOPED_TRACE(prefix);
    auto response = run(R"({"query": "budget", "top_k": 60})");
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->hits.size(), 60u);
    for (std::size_t i = 0; i < response->hits.size(); ++i) {
      const RetrievalHit& hit = response->hits[i];
      const std::int64_t seeded = hit.message_id - 1;  // as SetUp wrote it
      const std::string expected = prefix.empty() ? "budget line " + std::to_string(seeded) +
                                                        (seeded % 3 == 0 ? " budget" : "")
                                                  : prefix + std::to_string(hit.message_id);
      EXPECT_EQ(hit.content, expected) << "hit " << i;
      EXPECT_EQ(hit.thread_title, "Plans");
      if (i > 0) {
        EXPECT_GE(response->hits[i - 1].score, hit.score);
      }
    }
  };
  expect_contents("");
  // The sync rewrites just the documents it is told about, so all 60 ids are listed. The rebuild
  // further down takes no list.
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 60; ++id) ids.push_back(id);
  capsule.exec("UPDATE messages SET content = 'budget synced ' || id");
  ASSERT_TRUE(sync_message_index(capsule.open(), {.message_ids = ids}));
  expect_contents("budget synced ");
  capsule.exec("UPDATE messages SET content = 'budget rebuilt ' || id");
  ASSERT_TRUE(rebuild_fulltext_index(capsule.open()));
  expect_contents("budget rebuilt ");
}

// A sync names the documents it rewrote, so the lengths the match keeps survive it for every
// other document. The first search after the sync answers the engine's full evaluation of the
// synced index: rewritten documents of other lengths, a deleted one and added ones included.
TEST(RetrievalAfterSync, TheMatchFollowsTheSyncedDocuments) {
  SeededCapsule capsule;
  const auto thread = capsule.thread(capsule.project("Garden"), "Beds");
  capsule.exec("BEGIN");
  // Messages run from 1 to 17 words, as "soil water" is added 0 to 8 times. Document length thus
  // affects the scores, and messages with equal i % 9 have identical text and tie, which also
  // tests the second sort key.
  for (int i = 0; i < 40; ++i) {
    std::string content = "garden";
    for (int word = 0; word < i % 9; ++word) content += " soil water";
    capsule.message(thread, content);
  }
  capsule.exec("COMMIT");
  // The limit of 50 is above the 40 messages here and the 42 left after the changes below (one
  // deleted, three added), so the comparison covers complete results.
  const auto search = [&] {
    auto hits = search_index(capsule.open(), "garden soil", 50, {}, {});
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::pair<std::int64_t, float>> found;
    if (hits) {
      for (const auto& hit : hits->hits) found.emplace_back(hit.message_id, hit.score);
    }
    return found;
  };
  // Queries the index folder through Xapian directly, with the same parser and weighting that
  // index_format supplies. It needs the folder on disk, so a search must have run first.
  const auto fully_evaluated = [&] {
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    Xapian::Enquire enquire(index);
    enquire.set_query(index_format::make_query_parser().parse_query("garden soil"));
    enquire.set_weighting_scheme(index_format::make_weight());
    // Equal weights are ordered by the value in the message order slot; false makes that
    // ascending. Without it tied documents could come in another order than the one compared
    // against.
    enquire.set_sort_by_relevance_then_value(index_format::kMessageOrderSlot, false);
    std::vector<std::pair<std::int64_t, float>> found;
    // The third argument makes the engine check at least that many documents. With the full
    // document count it cannot stop early.
    const Xapian::MSet all = enquire.get_mset(0, 50, index.get_doccount());
    for (auto it = all.begin(); it != all.end(); ++it) {
      auto stored = index_format::read_document_data(it.get_document().get_data());
      // Unreadable document data becomes id -1, so the comparison fails instead of quietly losing
      // a row. The engine's weight is a double and is narrowed to float to match the score in a
      // hit.
      found.emplace_back(stored ? stored->message_id : -1, static_cast<float>(it.get_weight()));
    }
    return found;
  };
  search();                                // builds the index; the engine answers
  EXPECT_EQ(search(), fully_evaluated());  // the match, every length now kept

  // Short messages made long and long ones short, one gone, a few new.
  std::string long_text = "garden";
  for (int word = 0; word < 200; ++word) long_text += " filler";
  std::vector<std::int64_t> changed;
  // Visits ids 1, 4, 7 and so on to 40. Odd ids become the two-word text and even ids the 201-word
  // one, so lengths move both ways and the average length shifts too.
  for (std::int64_t id = 1; id <= 40; id += 3) {
    capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2",
                 {id % 2 ? std::string("garden soil") : long_text, id});
    changed.push_back(id);
  }
  // The deleted id is not in the series above, and it must still be named in the sync, which is
  // how the index learns that its document has to go.
  capsule.exec("DELETE FROM messages WHERE id = 5");
  changed.push_back(5);
  for (int i = 0; i < 3; ++i) changed.push_back(capsule.message(thread, "garden soil soil"));
  ASSERT_TRUE(capsule.sync_into_index({.message_ids = changed}));
  EXPECT_EQ(search(), fully_evaluated());
}

TEST(RetrievalScope, ProjectsOrThreadsAndTheIgnoredFields) {
  SeededCapsule capsule;
  capsule.project("one", 1);
  capsule.project("two", 2);
  capsule.thread(1, "a", 5);
  capsule.thread(2, "b", 7);
  capsule.thread(2, "c", 8);
  const auto in_project_1 = capsule.message(5, "shared words");
  const auto in_thread_7 = capsule.message(7, "shared words");
  capsule.message(8, "shared words");
  // The two lists add up: a message is in scope if its project or its thread is listed. Thread 7
  // belongs to project 2 yet its message is found, while thread 8 of the same project is left out.
  // The second scope adds other filters, with a time window in 2030, and must give the same
  // answer.
  for (const char* scope :
       {R"({"project_ids": [1], "thread_ids": [7]})",
        R"({"project_ids": [1], "thread_ids": [7], "session_ids": [99], "tag_ids": [1],
            "curation_ids": [3], "time_start_iso": "2030-01-01T00:00:00Z",
            "time_end_iso": "2030-01-02T00:00:00Z"})"}) {
    SCOPED_TRACE(scope);
    auto response = retrieve(
        capsule.open(), request_of(std::string(R"({"query": "shared", "scope": )") + scope + "}"));
    ASSERT_TRUE(response) << response.error();
    auto ids = ids_of(*response);
    std::sort(ids.begin(), ids.end());
    EXPECT_THAT(ids, ElementsAre(in_project_1, in_thread_7));
  }
}

// Scope lists as a caller may send them: ids repeated, ids the index does not hold, and long
// lists (past the engine's own OR of terms) answer exactly as the clean list does; a list that
// names only unknown ids still restricts, to nothing.
TEST(RetrievalScope, RepeatedUnknownAndManyIdsAnswerAsTheCleanList) {
  SeededCapsule capsule;
  const auto listed = capsule.project("listed");
  const auto rest = capsule.project("rest");
  std::vector<std::int64_t> listed_threads;
  capsule.exec("BEGIN");
  // One message per thread, 300 threads in the listed project and 100 in the other. The word
  // "shared" appears 1 to 4 times per message, so scores vary.
  for (int i = 0; i < 400; ++i) {
    const auto project = i < 300 ? listed : rest;
    const auto thread = capsule.thread(project, "thread " + std::to_string(i));
    if (project == listed) listed_threads.push_back(thread);
    std::string content = "notes " + std::to_string(i);
    for (int k = 0; k <= i % 4; ++k) content += " shared";
    capsule.message(thread, content);
  }
  capsule.exec("COMMIT");

  using Ids = std::vector<std::int64_t>;
  const auto unknown = [](std::size_t count) {
    Ids ids;
    // Starts at 1,000,000, far above any id that 400 threads and messages can reach here.
    for (std::size_t k = 0; k < count; ++k) ids.push_back(1000000 + static_cast<std::int64_t>(k));
    return ids;
  };
  const auto joined = [](std::initializer_list<Ids> lists) {
    Ids all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
  };
  // An absent list means no restriction, while a list that is present restricts even if nothing in
  // it is known. The top_k of 1000 exceeds the 400 messages, so no hits are cut off.
  const auto search = [&](std::optional<Ids> projects, std::optional<Ids> threads) {
    RetrievalRequest request;
    request.query = "shared";
    request.top_k = 1000;
    request.scope.project_ids = std::move(projects);
    request.scope.thread_ids = std::move(threads);
    auto response = retrieve(capsule.open(), request);
    EXPECT_TRUE(response) << response.error();
    return response ? response->hits : std::vector<RetrievalHit>{};
  };

  const auto in_listed = search(Ids{listed}, std::nullopt);
  ASSERT_EQ(in_listed.size(), 300u);
  const auto everything = search(std::nullopt, std::nullopt);
  ASSERT_EQ(everything.size(), 400u);
  const std::vector<RetrievalHit> nothing;
  Ids reversed(listed_threads.rbegin(), listed_threads.rend());

  struct Case {
    const char* what;
    std::optional<Ids> projects, threads;
    // A reference, so each expected list must be a named variable that outlives the cases; that is
    // why the empty result has its own variable.
    const std::vector<RetrievalHit>& expected;
  };
  const std::vector<Case> cases = {
      {"the project repeated, with an unknown id", Ids{listed, 999999, listed}, std::nullopt,
       in_listed},
      {"each of its threads", std::nullopt, listed_threads, in_listed},
      {"its threads twice over in another order, with unknown ids", std::nullopt,
       joined({reversed, unknown(1000), listed_threads}), in_listed},
      {"its threads among 100,000 unknown ids", std::nullopt,
       joined({unknown(50000), listed_threads, unknown(50000)}), in_listed},
      {"the project and its threads", Ids{listed}, listed_threads, in_listed},
      {"the other project and the listed threads", Ids{rest}, listed_threads, everything},
      {"100,000 unknown thread ids", std::nullopt, unknown(100000), nothing},
      {"unknown ids in both lists", Ids{999999}, unknown(500), nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole hits are compared in order, so the scope may select messages but must not change a
    // score or the order, however often an id is repeated.
    EXPECT_EQ(search(c.projects, c.threads), c.expected);
  }
}

// Terms are split at Unicode white space, lower-cased and stripped of punctuation inside the word,
// so "Don't" becomes "dont" and not two terms. What is left needs at least two bytes, not two
// letters: "é" is two bytes in UTF-8 and stays, "7" is one and goes. Repeated terms are kept,
// which the coverage relies on.
TEST(RetrievalTerms, SplitQueryTerms) {
  struct Case {
    const char* query;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"a b", {}},
      {"plan plan budget", {"plan", "plan", "budget"}},
      {"Don't", {"dont"}},
      {"é", {"é"}},
      {"ÉTÉ!", {"été"}},
      {"x1 7 42", {"x1", "42"}},
      {"  many\t\nspaces\u3000ideographic\u00a0nbsp ", {"many", "spaces", "ideographic", "nbsp"}},
      {"— … !!", {}},
      {"e\u0301", {}},  // the combining accent is a mark and is dropped, leaving one byte
      {"Straße ΣΟΦΊΑ", {"straße", "σοφία"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(split_query_terms(c.query), c.terms);
  }
}

// Coverage is the share of query terms found as substrings of the lower-cased content. In the
// first case "plan" counts twice through "Planning" and "budget" is not found, giving 2 of 3.
// "don't" becomes "dont", which does not occur in "don't stop". A query without terms gives 0
// instead of a division by zero.
TEST(RetrievalBlend, CoverageCountsRepeatedTermsAndPiecesOfWords) {
  const UtcTime now = *parse_rfc3339("2026-06-01T00:00:00Z");
  struct Case {
    const char* query;
    const char* content;
    float coverage;
  };
  for (const Case& c :
       {Case{"plan plan budget", "Planning the launch", 2.0f / 3.0f},
        Case{"don't", "don't stop", 0.0f}, Case{"a b", "a b", 0.0f},
        Case{"ÉTÉ", "un été chaud", 1.0f}, Case{"budget", "", 0.0f},
        // Upper-case ASCII, and text where only some letters are ASCII.
        Case{"budget review", "BUDGET Review", 1.0f}, Case{"budget été", "ÉTÉ BUDGET", 1.0f},
        // The Kelvin sign lower-cases to an ASCII k.
        Case{"kelvin", "\u212Aelvin", 1.0f}}) {
    SCOPED_TRACE(c.query);
    std::vector<RetrievalHit> hits = {hit(1, 2.0f, "2026-06-01T00:00:00Z", c.content)};
    blend_hybrid_scores(hits, c.query, now);
    EXPECT_EQ(hits[0].score_components->coverage, c.coverage);
  }
}

// Recency is 1 / (days / 7 + 1) with the age cut down to whole days, so 6 days 23 hours counts as
// 6 and one second counts as 0, giving 1. Times in the future also give 1. Text that cannot be
// read as a time, or has no offset, gives 0.
TEST(RetrievalBlend, Recency) {
  const UtcTime now = *parse_rfc3339("2026-06-08T10:00:00Z");
  struct Case {
    const char* created_at;
    float recency;
  };
  for (const Case& c : {
           Case{"2024-05-01 10:00:00", 0.0f},  // no offset
           Case{"not a time", 0.0f},
           Case{"2030-01-01T00:00:00Z", 1.0f},                         // the future
           Case{"2026-06-01T11:00:00Z", 1.0f / (6.0f / 7.0f + 1.0f)},  // 6 days 23 hours
           Case{"2026-06-01T10:00:00Z", 0.5f},                         // exactly 7 days
           Case{"2026-06-01T12:00:00+02:00", 0.5f},                    // the same instant
           Case{"2026-06-08T09:59:59Z", 1.0f},
       }) {
    SCOPED_TRACE(c.created_at);
    EXPECT_EQ(recency_of(c.created_at, now), c.recency);
  }
}

TEST(RetrievalBlend, LexicalNormAgainstTheLargestScore) {
  const UtcTime now = *parse_rfc3339("2026-06-01T00:00:00Z");
  std::vector<RetrievalHit> hits = {hit(1, 4.0f, "x"), hit(2, 1.0f, "x"), hit(3, 0.0f, "x")};
  // The query "q" is a single byte and yields no terms, and "x" is no time, so coverage and
  // recency are both 0. The top score is then the lexical weight alone, 0.65 * 1.
  blend_hybrid_scores(hits, "q", now);
  EXPECT_EQ(hits[0].score_components->lexical_norm, 1.0f);
  EXPECT_EQ(hits[1].score_components->lexical_norm, 0.25f);
  EXPECT_EQ(hits[2].score_components->lexical_norm, 0.0f);
  EXPECT_EQ(hits[0].score, 0.65f);

  // When the largest score is 0 there is nothing to divide by, and every norm has to be 0 instead
  // of NaN.
  std::vector<RetrievalHit> zeros = {hit(1, 0.0f, "x"), hit(2, 0.0f, "x")};
  blend_hybrid_scores(zeros, "q", now);
  for (const auto& h : zeros) EXPECT_EQ(h.score_components->lexical_norm, 0.0f);
}

// Order is score descending, then created_at descending, then id ascending. Hit 9 leads by score
// despite its old date, 3 has the later day, and 2 precedes 5 by id alone. Dates are compared as
// text, not as times.
TEST(RetrievalBlend, TieOrder) {
  std::vector<RetrievalHit> hits = {
      hit(5, 0.5f, "2026-01-01T00:00:00Z"), hit(3, 0.5f, "2026-01-02T00:00:00Z"),
      hit(9, 0.9f, "2020-01-01T00:00:00Z"), hit(2, 0.5f, "2026-01-01T00:00:00Z"),
      hit(4, 0.5f, "2026-01-01T00:00:00"),  // a prefix of the others: sorts after them
  };
  sort_retrieval_hits(hits);
  std::vector<std::int64_t> ids;
  for (const auto& h : hits) ids.push_back(h.message_id);
  EXPECT_THAT(ids, ElementsAre(9, 3, 2, 5, 4));
}

}  // namespace
}  // namespace qm
