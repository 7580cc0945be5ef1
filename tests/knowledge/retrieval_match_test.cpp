// The ranked matches of a search against the engine's full evaluation of the same query (every
// document weighed, nothing skipped): the same documents, weights and order for every query
// shape and size of answer, also after the index moved to a later revision.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <xapian.h>

#include "knowledge/index_format.h"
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
