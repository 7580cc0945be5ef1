// Dataset releases on a real capsule: creation with its hash and checks, the list limits, the
// detail, and updates with the strict approval rule.

#include <gtest/gtest.h>

#include "platform/hashing.h"
#include "training/dataset_releases.h"
#include "training/json_document.h"
#include "training_fixture.h"

namespace qm {
namespace {

using testing::kPassingReport;
using DatasetReleases = testing::TrainingCapsule;

// The defaults make a release that can be approved: valid dataset JSON and a passing report. The
// numbers are the train, eval and excluded counts.
CreateTrainingSnapshotRequest release_request(
    std::string dataset_json = R"({"candidates":[]})",
    std::string report_json = std::string(kPassingReport)) {
  return {std::move(dataset_json), std::move(report_json), 2, 1, 0};
}

TEST_F(DatasetReleases, ANewReleaseIsADraftHashedOverTheExactDatasetBytes) {
  // Both texts hold the same JSON value and differ only in spaces. Their hashes must differ, so
  // the dataset cannot be parsed and rewritten before hashing.
  const std::string compact = R"({"candidates":[{"id":"a"}]})";
  const std::string spaced = R"({ "candidates": [ {"id": "a"} ] })";
  auto first = create_training_snapshot(db(), release_request(compact));
  auto second = create_training_snapshot(db(), release_request(spaced));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();

  EXPECT_EQ(first->status, "draft");
  EXPECT_FALSE(first->label);
  EXPECT_FALSE(first->notes);
  EXPECT_FALSE(first->updated_at);
  EXPECT_EQ(first->content_hash, sha256_hex(compact));
  EXPECT_EQ(second->content_hash, sha256_hex(spaced));
  EXPECT_NE(first->content_hash, second->content_hash);
  EXPECT_EQ(first->report_json, kPassingReport);
  EXPECT_EQ(first->train_count, 2);
  EXPECT_EQ(first->eval_count, 1);
  EXPECT_TRUE(testing::is_training_id(first->snapshot_id, "dataset-")) << first->snapshot_id;
  EXPECT_NE(first->snapshot_id, second->snapshot_id);

  // The detail must return the stored text unchanged, or content_hash would no longer match
  // dataset_json.
  auto detail = get_training_snapshot_detail(db(), first->snapshot_id);
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(detail->dataset_json, compact);
  EXPECT_EQ(detail->content_hash, first->content_hash);
}

TEST_F(DatasetReleases, CreationChecksInOrderAndWritesNothingOnFailure) {
  struct Case {
    CreateTrainingSnapshotRequest request;
    std::string expected;
  };
  // The first case is wrong in all three parts and the second in two, so their errors prove the
  // order: dataset JSON, then report JSON, then counts. The count cases make one count negative at
  // a time.
  const Case cases[] = {
      {{"{", "{", -1, 0, 0},
       "Invalid dataset snapshot JSON: EOF while parsing an object at line 1 column 1"},
      {{"{}", "[,]", -1, 0, 0}, "Invalid dataset report JSON: expected value at line 1 column 2"},
      {{"{}", "{}", -1, 0, 0}, "Snapshot counts cannot be negative"},
      {{"{}", "{}", 0, -1, 0}, "Snapshot counts cannot be negative"},
      {{"{}", "{}", 0, 0, -1}, "Snapshot counts cannot be negative"},
  };
  for (const auto& c : cases) {
    auto created = create_training_snapshot(db(), c.request);
    ASSERT_FALSE(created) << c.expected;
    EXPECT_EQ(created.error(), c.expected);
  }
  // No failed request may leave a row behind, including those whose JSON was valid and whose
  // counts were refused.
  EXPECT_EQ(count("training_dataset_snapshots"), 0);

  // Counts are never compared with the dataset.
  EXPECT_TRUE(create_training_snapshot(db(), {R"({"candidates":[]})", "{}", 7, 8, 9}));
}

TEST_F(DatasetReleases, ListsNewestFirstWithinTheLimits) {
  // i runs from 0 to 104, which gives 105 rows, five more than the longest list allowed, so the
  // upper limit really cuts something off.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 104)
          INSERT INTO training_dataset_snapshots (snapshot_id, content_hash, dataset_json,
            report_json, train_count, eval_count, excluded_count)
          SELECT 'dataset-seed-' || i, 'h', '{}', '{}', 0, 0, 0 FROM n)");
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // No limit means 20 rows; a given one is brought into the range 1 to 100. So 0 and -5 give 1
  // row, and 101 and 1000 give 100, without an error.
  const Case cases[] = {{std::nullopt, 20}, {0, 1}, {-5, 1}, {1, 1}, {101, 100}, {1000, 100}};
  for (const auto& c : cases) {
    auto listed = list_training_snapshots(db(), c.limit);
    ASSERT_TRUE(listed) << listed.error();
    // The -999 only marks a missing limit in the failure message.
    EXPECT_EQ(listed->size(), c.rows) << (c.limit ? *c.limit : -999);
    EXPECT_EQ(listed->front().snapshot_id, "dataset-seed-104");
  }
}

TEST_F(DatasetReleases, AMissingReleaseAnswersTheNoRowText) {
  auto detail = get_training_snapshot_detail(db(), "dataset-none");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error(), "Query returned no rows");

  // The braces hold status, label and notes in that order. A label change on an unknown id gets an
  // error naming the release, while the approval below fails with the plain no-row text, because
  // approving has to read the stored report first.
  auto relabel = update_training_snapshot(db(), "dataset-none", {std::nullopt, "x", {}});
  ASSERT_FALSE(relabel);
  EXPECT_EQ(relabel.error(), "Dataset release not found: dataset-none");

  auto approve = update_training_snapshot(db(), "dataset-none", {"approved", {}, {}});
  ASSERT_FALSE(approve);
  EXPECT_EQ(approve.error(), "Query returned no rows");
}

TEST_F(DatasetReleases, ApprovalReadsTheStoredReportStrictly) {
  const std::string refused =
      "Only snapshots with a passing quillnote.dataset_integrity.v1 report can be approved";
  struct Case {
    std::string report;
    bool approvable;
  };
  // Approval needs the exact v1 name and an integer zero, both inside the integrity object. So 0
  // and -0 pass, while 0.0, "0", 1 and a missing count are refused, as are another version, a
  // version that is not text, and the right keys at the top level. Reports of the wrong shape,
  // such as an array, get the same refusal and not a parse error.
  const Case cases[] = {
      {std::string(kPassingReport), true},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v1","blocking_count":0}})",
       true},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v1","blocking_count":-0}})",
       true},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v1","blocking_count":0.0}})",
       false},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v1","blocking_count":"0"}})",
       false},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v1","blocking_count":1}})",
       false},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v1"}})", false},
      {R"({"integrity":{"algorithm_version":"quillnote.dataset_integrity.v2","blocking_count":0}})",
       false},
      {R"({"integrity":{"algorithm_version":1,"blocking_count":0}})", false},
      {R"({"integrity":{"blocking_count":0}})", false},
      {R"({"blocking_count":0,"algorithm_version":"quillnote.dataset_integrity.v1"})", false},
      {R"({"integrity":[]})", false},
      {R"([])", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case has its own id, so a release approved earlier cannot affect the next one.
    const std::string id = "dataset-approval-" + std::to_string(index++);
    seed_release(id, "draft", R"({"candidates":[]})", c.report);
    auto updated = update_training_snapshot(db(), id, {"approved", {}, {}});
    if (c.approvable) {
      ASSERT_TRUE(updated) << c.report << ": " << updated.error();
      EXPECT_EQ(updated->status, "approved");
    } else {
      ASSERT_FALSE(updated) << c.report;
      EXPECT_EQ(updated.error(), refused);
      // A refusal must also leave the stored status alone, so it is read straight from the table.
      EXPECT_EQ(
          text_of("SELECT status FROM training_dataset_snapshots WHERE snapshot_id = '" + id + "'"),
          "draft");
    }
  }
}

TEST_F(DatasetReleases, AStoredReportThatNoLongerParsesIsNamed) {
  // The row is seeded directly because create_training_snapshot would refuse this report. The text
  // is 13 characters long and stops where a value should begin, hence column 13 in the error.
  seed_release("dataset-broken", "draft", R"({"candidates":[]})", "{\"integrity\":");
  auto updated = update_training_snapshot(db(), "dataset-broken", {"approved", {}, {}});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(),
            "Stored dataset report is invalid: EOF while parsing a value at line 1 column 13");
}

TEST_F(DatasetReleases, StatusMovesFreelyAndApprovalAppliesEachTime) {
  auto created = create_training_snapshot(db(), release_request());
  ASSERT_TRUE(created) << created.error();
  const std::string id = created->snapshot_id;

  // Status names are matched with their case, so the capital letter makes this one unknown.
  auto capital = update_training_snapshot(db(), id, {"Approved", {}, {}});
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "Unsupported dataset release status: Approved");

  // The order covers leaving approved, approving a second time, and returning to draft from
  // invalid. Both approvals pass because the release was created with the passing report.
  for (const char* status : {"approved", "draft", "approved", "superseded", "invalid", "draft"}) {
    auto updated = update_training_snapshot(db(), id, {status, {}, {}});
    ASSERT_TRUE(updated) << status << ": " << updated.error();
    EXPECT_EQ(updated->status, status);
  }
  // The report is read again on each approval.
  exec("UPDATE training_dataset_snapshots SET report_json = '{}'");
  // The report is now valid JSON without an integrity object. The earlier approvals of this same
  // release do not count, so it is refused.
  auto again = update_training_snapshot(db(), id, {"approved", {}, {}});
  ASSERT_FALSE(again);
}

TEST_F(DatasetReleases, LabelAndNotesAreTrimmedAndBlanksClearThem) {
  auto created = create_training_snapshot(db(), release_request());
  ASSERT_TRUE(created) << created.error();
  const std::string id = created->snapshot_id;

  // The empty braces leave the status unset, so it must still be draft afterwards, while the label
  // and notes lose their outer spaces.
  auto labelled = update_training_snapshot(db(), id, {{}, "  First cut  ", " why "});
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(labelled->label, "First cut");
  EXPECT_EQ(labelled->notes, "why");
  EXPECT_EQ(labelled->status, "draft");
  ASSERT_TRUE(labelled->updated_at);

  // The old date makes the next change of updated_at visible even if the calls fall in the same
  // millisecond. Timestamps of this fixed-width form sort as text in time order, so a string
  // comparison is enough.
  exec("UPDATE training_dataset_snapshots SET updated_at = '2000-01-01T00:00:00.000Z'");
  // With all three fields unset the stored values stay, yet updated_at still moves forward.
  auto untouched = update_training_snapshot(db(), id, {});
  ASSERT_TRUE(untouched) << untouched.error();
  EXPECT_EQ(untouched->label, "First cut");
  EXPECT_EQ(untouched->notes, "why");
  EXPECT_GT(*untouched->updated_at, "2000-01-01T00:00:00.000Z");

  // A blank label is a request to clear it and is stored as absent; the unset notes are a
  // different case and keep their value.
  auto cleared = update_training_snapshot(db(), id, {{}, "   ", {}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(cleared->label);
  EXPECT_EQ(cleared->notes, "why");
}

}  // namespace
}  // namespace qm
