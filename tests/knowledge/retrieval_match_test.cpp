// The ranked matches of a search against the engine's full evaluation of the same query (every
// document weighed, nothing skipped): the same documents, weights and order for every query
// shape and size of answer, also after the index moved to a later revision.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <xapian.h>

#include "knowledge/capsule_seed.h"
#include "knowledge/index_bounds.h"
#include "knowledge/index_format.h"
#include "knowledge/index_reader.h"
#include "knowledge/index_recent.h"
#include "knowledge/message_index.h"
#include "knowledge/retrieval_match.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

struct Match {
  Xapian::docid document = 0;
  double weight = 0;
  bool operator==(const Match&) const = default;
};

void PrintTo(const Match& match, std::ostream* out) {
  *out << match.document << " @ " << match.weight;
}

std::vector<Match> matches_of(const Xapian::MSet& found) {
  std::vector<Match> matches;
  for (auto it = found.begin(); it != found.end(); ++it) matches.push_back({*it, it.get_weight()});
  return matches;
}

std::vector<Match> matches_of(const std::vector<retrieval_match::Ranked>& found) {
  std::vector<Match> matches;
  for (const auto& one : found) matches.push_back({one.document, one.weight});
  return matches;
}

std::vector<Match> fully_evaluated(const Xapian::Database& index, const Xapian::Query& query,
                                   Xapian::doccount most) {
  Xapian::Enquire enquire(index);
  enquire.set_query(query);
  enquire.set_weighting_scheme(index_format::make_weight());
  enquire.set_sort_by_relevance_then_value(index_format::kMessageOrderSlot, false);
  return matches_of(enquire.get_mset(0, most, index.get_doccount()));
}

// Chat-like messages over a small vocabulary, of very different lengths, many exactly alike
// (equal weights, so the order falls to the message id); message ids run against the document
// ids, so an order by document id would show.
index_format::StoredMessage message_of(std::int64_t id, std::mt19937& random) {
  static const std::vector<std::string> words = {"garden", "budget", "plan",  "tomato", "soil",
                                                 "water",  "the",    "a",     "of",     "seed",
                                                 "launch", "review", "query", "index",  "note"};
  std::string content;
  if (id % 7 == 0) {
    content = "garden plan";
  } else if (id % 1999 == 0) {
    content = "quasar";  // rarer still, from 1999 messages on
  } else if (id % 97 == 0) {
    content = "zephyr the the";  // the one rare word, beside the commonest
  } else {
    const std::size_t length = 1 + random() % (id % 5 == 0 ? 400 : 30);
    for (std::size_t i = 0; i < length; ++i) {
      content += words[std::min<std::size_t>(random() % words.size(), random() % words.size())];
      content += ' ';
    }
  }
  return {id,
          1 + id % 4,
          1 + id % 2,
          id % 2 ? "Garden club" : "Work",
          "Plan " + words[id % words.size()],
          content,
          "2026-01-01T00:00:00Z"};
}

class RetrievalMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Xapian::WritableDatabase writer(path(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
    auto generator = index_format::make_term_generator();
    std::mt19937 random(11);
    for (std::int64_t id = 600; id > 0; --id) {
      writer.add_document(index_format::make_document(message_of(id, random), generator));
    }
    writer.commit();
  }
  std::string path() const { return (dir / "index").string(); }
  // Long messages made short (now the best "garden" and "zephyr" matches, beyond the greatest
  // weights seen before), short ones made long, some gone (the last id stays). Answers the
  // documents rewritten, the gone ones among them.
  std::vector<Xapian::docid> rewrite_some() {
    Xapian::WritableDatabase writer(path(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
    auto generator = index_format::make_term_generator();
    std::mt19937 random(12);
    std::vector<Xapian::docid> rewritten;
    for (Xapian::docid document = 1; document <= 600; document += 5) {
      auto message = message_of(601 - document, random);
      message.content = document % 3 ? "garden garden garden" : "zephyr zephyr zephyr zephyr";
      writer.replace_document(document, index_format::make_document(message, generator));
      rewritten.push_back(document);
    }
    for (Xapian::docid document = 3; document <= 600; document += 40) {
      auto message = message_of(601 - document, random);
      message.content = std::string(3000, 'x') + " garden plan soil";
      writer.replace_document(document, index_format::make_document(message, generator));
      rewritten.push_back(document);
    }
    for (Xapian::docid document = 7; document <= 600; document += 50) {
      writer.delete_document(document);
      rewritten.push_back(document);
    }
    writer.commit();
    return rewritten;
  }

  void expect_full_evaluation(const Xapian::Database& index, retrieval_match::Scratch& scratch) {
    auto parser = index_format::make_query_parser();
    // Plain terms where skipping matters (a rare term beside the commonest, a term repeated,
    // many equal weights at the cut of "garden plan"), and the other shapes the engine answers
    // alone (phrases, AND, NOT, fields, project and thread filters); every size of answer, up to
    // more than the documents matched.
    const std::vector<std::string> queries = {"garden",
                                              "garden plan",
                                              "tomato soil water seed",
                                              "the",
                                              "zephyr",
                                              "zephyr the",
                                              "the zephyr garden plan",
                                              "absentword",
                                              "garden absentword",
                                              "plan plan garden",
                                              "zephyr zephyr the the",
                                              "\"garden plan\"",
                                              "garden AND plan",
                                              "garden -plan",
                                              "thread_title:plan budget",
                                              "project_id:1 garden",
                                              "thread_id:2 zephyr the",
                                              "review index note query launch a of the"};
    for (const auto& text : queries) {
      const Xapian::Query query = parser.parse_query(text);
      for (Xapian::doccount most : {1u, 2u, 5u, 50u, 400u, 1000u}) {
        EXPECT_EQ(matches_of(retrieval_match::best_matches(index, scratch, query, most)),
                  fully_evaluated(index, query, most))
            << text << " top " << most;
      }
    }
  }

  qm::testing::TempDir dir;
};

TEST_F(RetrievalMatch, EveryQueryShapeAnswersTheFullEvaluation) {
  Xapian::Database index(path(), Xapian::DB_BACKEND_GLASS);
  retrieval_match::Scratch scratch;
  expect_full_evaluation(index, scratch);
  // The kept lengths and the cleared scores serve the same queries again.
  expect_full_evaluation(index, scratch);
}

TEST_F(RetrievalMatch, KeptLengthsFollowTheIndexToItsNextRevision) {
  Xapian::Database index(path(), Xapian::DB_BACKEND_GLASS);
  retrieval_match::Scratch scratch;
  expect_full_evaluation(index, scratch);
  rewrite_some();
  index.reopen();  // unannounced: everything kept is read again
  expect_full_evaluation(index, scratch);
}

// A sync that names the documents it rewrote keeps what was read of every other one: the
// greatest weight of each term searched before grows with the rewritten documents, or the
// new best matches would be skipped.
TEST_F(RetrievalMatch, KeptWeightsFollowTheDocumentsASyncRewrote) {
  Xapian::Database index(path(), Xapian::DB_BACKEND_GLASS);
  retrieval_match::Scratch scratch;
  expect_full_evaluation(index, scratch);
  const Xapian::rev before = index.get_revision();
  const std::vector<Xapian::docid> rewritten = rewrite_some();
  index.reopen();
  scratch.follow(before, index.get_revision(), rewritten);
  expect_full_evaluation(index, scratch);
  expect_full_evaluation(index, scratch);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Long posting lists, where the walk leaves most documents unweighed: the answers stay the full
// evaluation's, with everything kept, and after the index moved on.
TEST(RetrievalMatchLong, LongListsAnswerTheFullEvaluation) {
  qm::testing::TempDir dir;
  const std::string path = (dir / "index").string();
  const auto write = [&](std::int64_t first, std::int64_t last, unsigned seed) {
    Xapian::WritableDatabase writer(path, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS);
    auto generator = index_format::make_term_generator();
    std::mt19937 random(seed);
    for (std::int64_t id = first; id <= last; ++id) {
      writer.replace_document(index_format::message_term(id),
                              index_format::make_document(message_of(id, random), generator));
    }
    writer.commit();
  };
  write(1, 6000, 21);
  Xapian::Database index(path, Xapian::DB_BACKEND_GLASS);
  retrieval_match::Scratch scratch;
  auto parser = index_format::make_query_parser();
  const auto expect_full_evaluation = [&](const char* step) {
    for (const char* text :
         {"garden plan", "tomato soil water seed", "the review index a", "quasar zephyr"}) {
      const Xapian::Query query = parser.parse_query(text);
      for (Xapian::doccount most : {5u, 50u, 400u}) {
        EXPECT_EQ(matches_of(retrieval_match::best_matches(index, scratch, query, most)),
                  fully_evaluated(index, query, most))
            << step << ": " << text << " top " << most;
      }
    }
  };
  expect_full_evaluation("first");
  expect_full_evaluation("lengths kept");
  write(1, 3000, 22);  // rewritten with other texts
  index.reopen();
  expect_full_evaluation("next revision");
  expect_full_evaluation("next revision, lengths kept");
  // Too many rewritten to read back (some now the best "zephyr" matches by far, the best of
  // them last): what was kept of them is read again.
  const Xapian::rev before = index.get_revision();
  write(2001, 6000, 23);
  {
    Xapian::WritableDatabase writer(path, Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
    auto generator = index_format::make_term_generator();
    std::mt19937 random(24);
    for (std::int64_t id = 2001; id <= 6000; id += 100) {
      auto message = message_of(id, random);
      message.content.clear();
      for (std::int64_t times = 2 + (id - 2001) / 800; times > 0; --times)
        message.content += "zephyr ";
      writer.replace_document(index_format::message_term(id),
                              index_format::make_document(message, generator));
    }
    writer.commit();
  }
  index.reopen();
  std::vector<Xapian::docid> rewritten;
  for (Xapian::docid document = 2001; document <= 6000; ++document) rewritten.push_back(document);
  scratch.follow(before, index.get_revision(), rewritten);
  expect_full_evaluation("after a large sync");
  expect_full_evaluation("after a large sync, lengths kept");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

using testing::SeededCapsule;

// The matcher against the engine's exact evaluation (every document weighed, nothing skipped) on
// thousands of queries drawn from a capsule's own words, as people write them: a few words, or a
// whole chat message with its common words. The same documents, weights and order for every size
// of answer, on a fresh build and after syncs that rewrite, append and delete, whether the sync
// named its documents to the held reader or the index moved on unannounced.

// Words drawn as a language draws them: a few very common, a long tail of rare ones.
class Language {
 public:
  explicit Language(std::mt19937& random) {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa"};
    for (int i = 0; i < 900; ++i) {
      std::string word;
      for (int n = i; word.empty() || n > 0; n /= 10) word += syllables[(n + random()) % 10];
      words_.push_back(word + std::to_string(i % 7));
    }
    double total = 0;
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) {
      total += 1.0 / std::pow(static_cast<double>(rank), 1.05);
      cumulative_.push_back(total);
    }
  }
  const std::string& word(std::mt19937& random) const {
    const double u = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return words_[static_cast<std::size_t>(at - cumulative_.begin())];
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

// Chat-like lengths: mostly short, some long, a few very long; a few messages of one word
// repeated (the greatest weight of that word by far).
std::string message_text(const Language& language, std::mt19937& random) {
  const unsigned shape = random() % 100;
  if (shape < 3) {
    const std::string& word = language.word(random);
    std::string text;
    for (unsigned times = 1 + random() % 6; times > 0; --times) text += word + " ";
    return text;
  }
  const std::size_t length =
      shape < 70 ? 3 + random() % 25 : (shape < 95 ? 30 + random() % 120 : 200 + random() % 400);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += language.word(random) + " ";
  return text;
}

class RetrievalDifferential : public ::testing::Test {
 protected:
  static constexpr index_bounds::Layout kSmallLayout{
      .window = 32, .least_postings = 40, .windows_per_piece = 4};

  void SetUp() override {
    ASSERT_TRUE(capsule.db().exec("BEGIN"));
    for (int p = 0; p < 3; ++p) {
      const std::int64_t project = capsule.project(language.word(random) + " notes");
      for (int t = 0; t < 20; ++t) {
        threads.push_back(
            capsule.thread(project, language.word(random) + " " + language.word(random)));
      }
    }
    for (int m = 0; m < 1000; ++m) add_message();
    ASSERT_TRUE(capsule.db().exec("COMMIT"));
    ASSERT_TRUE(build_message_index(capsule.open(), {}));
    // Windows small enough that most of them hold no posting of a rarer term, and most terms
    // keep bounds, in pieces of a few windows each.
    ASSERT_TRUE(index_bounds::write_bounds(capsule.index_dir(), 2, kSmallLayout));
    unannounced = Xapian::Database(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
  }

  std::int64_t add_message() {
    const std::string text = message_text(language, random);
    spoken += text;
    const std::int64_t id = capsule.message(threads[random() % threads.size()], text);
    messages.push_back(id);
    return id;
  }

  // Words drawn from the capsule's own text, so each comes as often as it is written.
  std::string query_text(std::size_t words) {
    std::string text;
    while (words > 0) {
      std::size_t at = random() % spoken.size();
      while (at > 0 && spoken[at - 1] != ' ') --at;
      const std::size_t end = spoken.find(' ', at);
      if (end == at) continue;
      text.append(spoken, at, end - at);
      text += ' ';
      --words;
    }
    return text;
  }

  // Short searches and whole messages, each for a size of answer of its own, through the held
  // reader (which follows the syncs' notes; every other time its walk shared in parts with the
  // reader's helpers, however short) and through a reader of our own that is told nothing, in
  // turn.
  void expect_full_evaluation(const char* step, int short_queries, int whole_messages) {
    auto lease = index_reader::lease(capsule.path());
    auto held = lease.index();
    ASSERT_TRUE(held && *held) << step;
    Xapian::Database& index = **held;
    unannounced.reopen();
    auto parser = index_format::make_query_parser();
    constexpr Xapian::doccount kSizes[] = {1, 5, 12, 50};
    int mismatches = 0;
    for (int q = 0; q < short_queries + whole_messages && mismatches < 5; ++q) {
      const std::string text =
          q < short_queries ? query_text(1 + random() % 4) : query_text(30 + random() % 31);
      const Xapian::Query query = parser.parse_query(text);
      const Xapian::doccount most = kSizes[random() % 4];
      const bool told = q % 2 == 0;
      const bool shared = q % 4 == 0;
      // Now and then scoped by a few threads, which each part steps through on its own, or by
      // most of them, whose windows are read whole.
      std::optional<index_scope::ScopeDocuments> scope;
      if (shared && q % 8 == 0) {
        scope = lease.thread_documents(index).scope(
            {threads[random() % threads.size()], threads[random() % threads.size()]});
      } else if (shared) {
        std::vector<std::int64_t> most_threads;
        for (std::int64_t thread : threads) {
          if (random() % 4 != 0) most_threads.push_back(thread);
        }
        scope = lease.thread_documents(index).scope(most_threads);
      }
      const auto answer =
          matches_of(told ? retrieval_match::best_matches(index, lease.match_scratch(), query, most,
                                                          scope ? &*scope : nullptr,
                                                          shared ? &lease.helpers() : nullptr, 0)
                          : retrieval_match::best_matches(unannounced, own_scratch, query, most));
      const auto expected = fully_evaluated(
          told ? index : unannounced,
          scope ? Xapian::Query(Xapian::Query::OP_FILTER, query, scope->query()) : query, most);
      EXPECT_EQ(answer, expected) << step
                                  << (told ? (shared ? ", held reader in parts: "
                                                     : ", held reader: ")
                                           : ", unannounced: ")
                                  << text << " top " << most;
      if (answer != expected) ++mismatches;
    }
  }

  // No posting is both more frequent in its document than every point of its window and in a
  // document no longer; every long list keeps bounds.
  void expect_every_posting_covered(const char* step) {
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    const auto layout = index_bounds::layout_of(index);
    ASSERT_TRUE(layout) << step;
    int long_terms = 0;
    for (auto term = index.allterms_begin(); term != index.allterms_end(); ++term) {
      const std::string name = *term;
      if (name[0] == 'Q' || name.starts_with("XP") || name.starts_with("XT")) continue;
      const auto bounds = index_bounds::stored_bounds(index, name);
      if (term.get_termfreq() >= layout->least_postings) {
        ++long_terms;
        ASSERT_TRUE(bounds) << step << ": no bounds kept for " << name;
      }
      if (!bounds) continue;
      ASSERT_EQ(
          std::adjacent_find(bounds->blocks.begin(), bounds->blocks.end(),
                             [](const auto& a, const auto& b) { return a.window >= b.window; }),
          bounds->blocks.end())
          << step << ": the windows of " << name << " out of order";
      for (auto at = index.postlist_begin(name); at != index.postlist_end(name); ++at) {
        const auto window = *at / layout->window;
        const auto block = std::find_if(bounds->blocks.begin(), bounds->blocks.end(),
                                        [&](const auto& b) { return b.window == window; });
        ASSERT_NE(block, bounds->blocks.end()) << step << ": " << name << " in " << *at;
        const bool covered =
            std::any_of(block->frontier.begin(), block->frontier.end(), [&](const auto& point) {
              return point.wdf >= at.get_wdf() && point.length <= at.get_doclength();
            });
        EXPECT_TRUE(covered) << step << ": " << name << " in " << *at;
      }
    }
    EXPECT_GT(long_terms, 20) << step;
  }

  // Rewrites some messages (a few into one word repeated, beyond its greatest weight so far),
  // appends and deletes others.
  std::vector<std::int64_t> change_messages(int count) {
    EXPECT_TRUE(capsule.db().exec("BEGIN"));
    std::vector<std::int64_t> changed;
    for (int i = 0; i < count; ++i) {
      const std::int64_t id = messages[random() % messages.size()];
      switch (random() % 4) {
        case 0: {
          const std::string word = query_text(1);
          capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2", {word + word + word, id});
          break;
        }
        case 1:
          capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2",
                       {message_text(language, random), id});
          break;
        case 2:
          capsule.exec("DELETE FROM messages WHERE id = ?1", {id});
          break;
        default:
          changed.push_back(add_message());
          continue;
      }
      changed.push_back(id);
    }
    EXPECT_TRUE(capsule.db().exec("COMMIT"));
    return changed;
  }

  std::mt19937 random{41};
  Language language{random};
  SeededCapsule capsule;
  std::vector<std::int64_t> threads;
  std::vector<std::int64_t> messages;
  std::string spoken;
  Xapian::Database unannounced;
  retrieval_match::Scratch own_scratch;
};

TEST_F(RetrievalDifferential, GeneratedQueriesAnswerTheFullEvaluationBeforeAndAfterSyncs) {
  expect_full_evaluation("fresh build", 300, 80);
  // The same queries' terms again, with what the first pass kept.
  expect_full_evaluation("fresh build, kept", 150, 30);

  // A sync that names its messages.
  const std::vector<std::int64_t> named = change_messages(60);
  ASSERT_TRUE(capsule.sync_into_index({.message_ids = named}));
  expect_full_evaluation("after a named sync", 250, 60);

  // One that takes its changes from the journal alone.
  (void)change_messages(60);
  ASSERT_TRUE(capsule.sync_into_index({}));
  expect_full_evaluation("after a journal sync", 250, 60);

  // Several syncs before the next search.
  for (int round = 0; round < 3; ++round) {
    (void)change_messages(10);
    ASSERT_TRUE(capsule.sync_into_index({}));
  }
  expect_full_evaluation("after several syncs", 250, 60);
}

// An edit that leaves every length as it was leaves the mean length too, and can still raise a
// bound searched before (here the word once in a message, then forty times in it): what the walk
// worked out from the old bounds is not used again.
TEST_F(RetrievalDifferential, AnEditThatKeepsEveryLengthStillRaisesTheBoundsSearchedBefore) {
  std::string word = query_text(1);
  word.pop_back();
  std::string distinct = word + " ", repeated = word + " ";
  for (int i = 1; i < 40; ++i) {
    distinct +=
        std::string("zq") + static_cast<char>('a' + i % 26) + static_cast<char>('a' + i / 26) + " ";
    repeated += word + " ";
  }
  const std::int64_t id = capsule.message(threads.front(), distinct);
  ASSERT_TRUE(capsule.sync_into_index({.message_ids = {id}}));
  const Xapian::Query query(word);  // the text's term alone: no title or name holds it
  const auto search = [&] {
    auto lease = index_reader::lease(capsule.path());
    auto held = lease.index();
    EXPECT_TRUE(held && *held);
    Xapian::Database& index = **held;
    return std::pair{
        matches_of(retrieval_match::best_matches(index, lease.match_scratch(), query, 1)),
        fully_evaluated(index, query, 1)};
  };
  const auto [before, expected_before] = search();
  EXPECT_EQ(before, expected_before);

  capsule.exec("UPDATE messages SET content = ?1 WHERE id = ?2", {repeated, id});
  ASSERT_TRUE(capsule.sync_into_index({.message_ids = {id}}));
  const auto [after, expected_after] = search();
  EXPECT_EQ(after, expected_after);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
}

// What the index keeps bounds every posting of its window, after the build and after syncs that
// rewrote documents longer and shorter and made rare words common: no posting is both more
// frequent in its document than every point of its window and in a document no longer.
TEST_F(RetrievalDifferential, KeptBoundsCoverEveryPostingAfterSyncs) {
  expect_every_posting_covered("built");
  for (int round = 0; round < 4; ++round) {
    // Appended messages of one rare word each, until it is common.
    ASSERT_TRUE(capsule.db().exec("BEGIN"));
    std::vector<std::int64_t> changed;
    for (int i = 0; i < 20; ++i)
      changed.push_back(capsule.message(threads[static_cast<std::size_t>(i)], "zyzzyva"));
    ASSERT_TRUE(capsule.db().exec("COMMIT"));
    const std::vector<std::int64_t> more = change_messages(40);
    changed.insert(changed.end(), more.begin(), more.end());
    ASSERT_TRUE(capsule.sync_into_index({.message_ids = changed}));
    expect_every_posting_covered("synced");
  }
  {
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    EXPECT_TRUE(index_bounds::stored_bounds(index, "zyzzyva"));
  }
  // A pass of the same shape over the synced index writes over what the syncs kept.
  ASSERT_TRUE(index_bounds::write_bounds(capsule.index_dir(), 2, kSmallLayout));
  expect_every_posting_covered("written again");
  (void)change_messages(40);
  ASSERT_TRUE(capsule.sync_into_index({}));
  expect_every_posting_covered("written again, synced");
}

// A folder whose bounds an older program wrote, each term's whole under one key, answers as it
// is; its syncs move the terms they touch into pieces, and every posting stays covered.
TEST_F(RetrievalDifferential, BoundsKeptWholeAnswerAndTheSyncsMoveThemIntoPieces) {
  index_bounds::Layout whole = kSmallLayout;
  whole.windows_per_piece = 0;
  ASSERT_TRUE(index_bounds::write_bounds(capsule.index_dir(), 2, whole));
  {
    Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
    EXPECT_EQ(index.get_metadata(std::string(index_bounds::kLayoutKey)), "1 32 40");
    EXPECT_EQ(index.metadata_keys_begin(std::string(index_bounds::kPiecesKeyPrefix)),
              index.metadata_keys_end(std::string(index_bounds::kPiecesKeyPrefix)));
  }
  expect_every_posting_covered("kept whole");
  expect_full_evaluation("kept whole", 150, 40);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(capsule.sync_into_index({.message_ids = change_messages(40)}));
    expect_every_posting_covered("synced");
    expect_full_evaluation("synced", 150, 40);
  }
  Xapian::Database index(capsule.index_dir().string(), Xapian::DB_BACKEND_GLASS);
  const auto layout = index_bounds::layout_of(index);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->windows_per_piece, index_bounds::Layout{}.windows_per_piece);
  EXPECT_NE(index.metadata_keys_begin(std::string(index_bounds::kPiecesKeyPrefix)),
            index.metadata_keys_end(std::string(index_bounds::kPiecesKeyPrefix)));
}

// Messages the syncs kept beside the held index (edits, appends and deletes of a few at a time)
// are weighed with the index's documents as one collection: each query answers, bit for bit and
// in the same order, what the index answers once they are written into it, within scopes of
// threads too.
TEST_F(RetrievalDifferential, KeptMessagesAnswerAsTheIndexThatHoldsThem) {
  expect_full_evaluation("fresh build", 20, 5);  // bounds and lengths held before the syncs
  for (int round = 0; round < 4; ++round) {
    (void)change_messages(25);
    ASSERT_TRUE(sync_message_index(capsule.open(), {}));
  }
  struct Asked {
    std::string text;
    Xapian::doccount most;
    std::vector<std::int64_t> threads;  // none: every thread
    bool shared;
  };
  struct Answered {
    std::int64_t message_id;
    double weight;
    bool operator==(const Answered&) const = default;
  };
  const auto message_of = [](const Xapian::Database& index, Xapian::docid document) {
    auto stored = index_format::read_document_data(index.get_document(document).get_data());
    return stored ? stored->message_id : -1;
  };
  std::vector<Asked> asked;
  constexpr Xapian::doccount kSizes[] = {1, 5, 12, 50};
  for (int q = 0; q < 300; ++q) {
    Asked one{q % 3 == 0 ? query_text(30 + random() % 31) : query_text(1 + random() % 4),
              kSizes[random() % 4],
              {},
              q % 5 == 0};
    if (q % 4 == 1) {
      for (std::int64_t thread : threads) {
        if (random() % 3 == 0) one.threads.push_back(thread);
      }
    }
    asked.push_back(std::move(one));
  }
  auto parser = index_format::make_query_parser();
  std::vector<std::vector<Answered>> kept_answers;
  {
    auto lease = index_reader::lease(capsule.path());
    auto held = lease.index();
    ASSERT_TRUE(held && *held);
    Xapian::Database& index = **held;
    const index_recent::RecentDocuments* recent = lease.recent(index);
    ASSERT_TRUE(recent && recent->size() > 20 && !recent->replaced_documents().empty());
    for (const Asked& one : asked) {
      std::optional<index_scope::ScopeDocuments> scope;
      std::unordered_set<std::int64_t> in_scope(one.threads.begin(), one.threads.end());
      if (!one.threads.empty()) scope = lease.thread_documents(index).scope(one.threads);
      const auto found = retrieval_match::best_matches(
          index, lease.match_scratch(), parser.parse_query(one.text), one.most,
          scope ? &*scope : nullptr, one.shared ? &lease.helpers() : nullptr, 0,
          {recent, scope ? &in_scope : nullptr});
      std::vector<Answered> answer;
      for (const auto& hit : found) {
        const auto* kept = retrieval_match::recent_document_of(index, *recent, hit.document);
        answer.push_back(
            {kept ? kept->stored.message_id : message_of(index, hit.document), hit.weight});
      }
      kept_answers.push_back(std::move(answer));
    }
  }

  ASSERT_TRUE(capsule.sync_into_index());
  auto lease = index_reader::lease(capsule.path());
  auto held = lease.index();
  ASSERT_TRUE(held && *held);
  Xapian::Database& index = **held;
  EXPECT_EQ(lease.recent(index), nullptr);
  int mismatches = 0;
  for (std::size_t q = 0; q < asked.size() && mismatches < 5; ++q) {
    const Asked& one = asked[q];
    Xapian::Query query = parser.parse_query(one.text);
    if (!one.threads.empty()) {
      query = Xapian::Query(Xapian::Query::OP_FILTER, query,
                            lease.thread_documents(index).scope(one.threads).query());
    }
    std::vector<Answered> expected;
    for (const Match& match : fully_evaluated(index, query, one.most))
      expected.push_back({message_of(index, match.document), match.weight});
    EXPECT_EQ(kept_answers[q], expected)
        << one.text << " top " << one.most << ", " << one.threads.size() << " threads";
    if (kept_answers[q] != expected) ++mismatches;
  }
}

// An index from before the bounds were kept: every term's are read from its postings, and the
// syncs keep none.
TEST_F(RetrievalDifferential, AnIndexWithoutBoundsAnswersTheFullEvaluation) {
  {
    Xapian::WritableDatabase writer(capsule.index_dir().string(),
                                    Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
    writer.set_metadata(std::string(index_bounds::kLayoutKey), "");
    writer.commit();
  }
  expect_full_evaluation("without bounds", 150, 40);
  ASSERT_TRUE(capsule.sync_into_index({.message_ids = change_messages(40)}));
  expect_full_evaluation("without bounds, after a sync", 150, 40);
  const auto status = get_index_status(capsule.open());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->needs_rebuild);
}

}  // namespace
}  // namespace qm
