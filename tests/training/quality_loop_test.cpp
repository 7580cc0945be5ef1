// Eval suite versions, quality-gate reports and eval corrections on a real capsule.

#include <gtest/gtest.h>

#include "platform/hashing.h"
#include "training/eval_corrections.h"
#include "training/eval_suites.h"
#include "training/quality_gates.h"
#include "training/training_experiments.h"
#include "training_fixture.h"

namespace qm {
namespace {

using QualityLoop = testing::TrainingCapsule;

// Versions are counted per label after trimming, with letter case kept: " Core Quality " and "Core
// Quality" share one count and reach 2, while "core quality" starts again at 1. Repeating the same
// cases is not refused; it gives a new version with the same hash.
TEST_F(QualityLoop, SuiteVersionsCountPerTrimmedLabel) {
  const std::string cases = R"([{"id":"case-1","prompt":"Hi"}])";
  auto first = create_eval_suite_version(db(), {" Core Quality ", cases});
  auto second = create_eval_suite_version(db(), {"Core Quality", cases});
  // The trailing space leaves the JSON valid but changes its bytes, so the different hash shows
  // that the text is hashed as sent, not after being parsed and rewritten.
  auto other_case = create_eval_suite_version(db(), {"core quality", cases + " "});
  ASSERT_TRUE(first && second && other_case);
  EXPECT_EQ(first->label, "Core Quality");
  EXPECT_EQ(first->version, 1);
  EXPECT_EQ(second->version, 2);
  EXPECT_EQ(other_case->version, 1);
  EXPECT_EQ(first->content_hash, second->content_hash);
  EXPECT_EQ(first->content_hash, sha256_hex(cases));
  EXPECT_EQ(other_case->content_hash, sha256_hex(cases + " "));
  EXPECT_EQ(first->cases_json, cases);
  EXPECT_TRUE(testing::is_training_id(first->suite_version_id, "eval-suite-"))
      << first->suite_version_id;

  // With no limit given the newest version comes first, and the suite created last is compared as
  // a whole record.
  auto listed = list_eval_suite_versions(db(), std::nullopt);
  ASSERT_TRUE(listed && listed->size() == 3u);
  EXPECT_EQ(listed->front(), *other_case);
}

TEST_F(QualityLoop, SuiteChecks) {
  struct Case {
    CreateEvalSuiteVersionRequest request;
    std::string expected;
  };
  // The cases must be a non-empty array. An object or a string is valid JSON, yet gets the same
  // message as "[]". In "[1," the parser runs out of text after three characters, hence column 3.
  const Case cases[] = {
      {{"  ", "[1]"}, "Eval suite label is required"},
      {{"L", "[1,"}, "Invalid eval cases JSON: EOF while parsing a value at line 1 column 3"},
      {{"L", "[]"}, "An eval suite must contain at least one case"},
      {{"L", R"({"id":1})"}, "An eval suite must contain at least one case"},
      {{"L", "\"case\""}, "An eval suite must contain at least one case"},
  };
  for (const auto& c : cases) {
    auto created = create_eval_suite_version(db(), c.request);
    ASSERT_FALSE(created) << c.expected;
    EXPECT_EQ(created.error(), c.expected);
  }
  // A refused suite leaves no row behind. The last create shows that a case may be a bare number:
  // the array's items need not be objects.
  EXPECT_EQ(count("eval_suite_versions"), 0);
  EXPECT_TRUE(create_eval_suite_version(db(), {"L", "[7]"}));
}

TEST_F(QualityLoop, SuiteListLimits) {
  // Writes 205 rows straight into the table, past the version count and the hash, so that there
  // are more rows than the largest list answer of 200.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205)
          INSERT INTO eval_suite_versions (suite_version_id, label, version, content_hash,
            cases_json) SELECT 'eval-suite-' || i, 'L', i, 'h', '[1]' FROM n)");
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // The limit is held between 1 and 200, and an absent one means 50: 0 becomes 1 and 201 becomes
  // 200. The cut drops the oldest rows, so row 205 leads at any limit.
  for (const Case& c : {Case{std::nullopt, 50}, Case{0, 1}, Case{201, 200}}) {
    auto listed = list_eval_suite_versions(db(), c.limit);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), c.rows);
    EXPECT_EQ(listed->front().suite_version_id, "eval-suite-205");
  }
}

// Gives each gate test a stored suite and a completed experiment to refer to, because a report
// that names a suite or experiment that does not exist is refused.
class QualityGates : public testing::TrainingCapsule {
 protected:
  void SetUp() override {
    // The suite goes through the real create call, so its id is generated and has to be kept for
    // the requests. A failed assertion here makes GoogleTest skip the test body.
    auto suite = create_eval_suite_version(db(), {"Core", "[1]"});
    ASSERT_TRUE(suite) << suite.error();
    suite_id_ = suite->suite_version_id;
    seed_release("dataset-ok");
    seed_experiment("experiment-linked", "dataset-ok", "completed");
  }
  // Builds a request that is valid apart from what the caller changes. Without an experiment the
  // report is unlinked and writes no event. The spaces around the candidate model are deliberate:
  // a test below checks that they are stored as sent.
  CreateQualityGateReportRequest gate(std::string decision, bool passed,
                                      std::optional<std::string> experiment = std::nullopt,
                                      std::string report = R"({"schema":"q.v1"})") const {
    return {suite_id_,          std::move(experiment), "ollama / base",
            " ollama / tuned ", std::move(report),     passed,
            std::move(decision)};
  }
  std::string suite_id_;
};

// Pins both the accepted decisions and the order of the checks: the decision's name, then the rule
// that deploy needs a passed gate, then the report's JSON. Rows with the broken report "{" show
// which check answers first.
TEST_F(QualityGates, DecisionsAndTheDeployRule) {
  struct Case {
    std::string decision;
    bool passed;
    std::string report;
    std::string expected;  // "" when stored
  };
  // Decisions are matched exactly, so "Deploy" and " pending" are refused. The report may be any
  // of the JSON shapes used here, including the array "[1, 2]", which keeps its inner space.
  const Case cases[] = {
      {"pending", false, "{}", ""},
      {"retrain", false, "{}", ""},
      {"accepted", true, "{}", ""},
      {"rejected", false, "{}", ""},
      {"deploy", true, "[1, 2]", ""},
      {"Deploy", true, "{}", "Unsupported gate decision: Deploy"},
      {" pending", true, "{", "Unsupported gate decision:  pending"},
      // refused before the broken report is looked at
      {"deploy", false, "{", "A failed quality gate cannot be approved for deployment"},
      {"accepted", true, "{",
       "Invalid quality gate report JSON: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // The empty braces become an empty optional, so none of these reports is linked to an
    // experiment.
    auto stored = create_quality_gate_report(db(), gate(c.decision, c.passed, {}, c.report));
    if (c.expected.empty()) {
      ASSERT_TRUE(stored) << c.decision << ": " << stored.error();
      EXPECT_EQ(stored->decision, c.decision);
      EXPECT_EQ(stored->passed, c.passed);
      EXPECT_EQ(stored->report_json, c.report);
      EXPECT_EQ(stored->candidate_model, " ollama / tuned ");
      EXPECT_FALSE(stored->experiment_id);
      EXPECT_TRUE(testing::is_training_id(stored->report_id, "quality-gate-")) << stored->report_id;
    } else {
      ASSERT_FALSE(stored) << c.decision;
      EXPECT_EQ(stored.error(), c.expected);
    }
  }
  // Five rows of the table expect success, so five reports are stored. The event log stays empty
  // because an event is written for a linked report.
  EXPECT_EQ(count("quality_gate_reports"), 5);
  EXPECT_EQ(count("training_experiment_events"), 0);
}

// Both lookups end in the same database text, so the prefix is what tells the caller which id was
// wrong.
TEST_F(QualityGates, MissingSuiteOrExperimentIsNamed) {
  auto request = gate("pending", true);
  request.suite_version_id = "eval-suite-none";
  auto no_suite = create_quality_gate_report(db(), request);
  ASSERT_FALSE(no_suite);
  EXPECT_EQ(no_suite.error(), "Eval suite version not found: Query returned no rows");

  // An empty string counts as a given id, not as an absent one: it is looked up and refused
  // instead of being stored as an unlinked report.
  for (const char* experiment : {"experiment-none", ""}) {
    auto no_experiment = create_quality_gate_report(db(), gate("pending", true, experiment));
    ASSERT_FALSE(no_experiment) << experiment;
    EXPECT_EQ(no_experiment.error(), "Training experiment not found: Query returned no rows");
  }
  EXPECT_EQ(count("quality_gate_reports"), 0);
}

// Recording a gate is a note in the experiment's log, not a transition: the event has no status,
// and the experiment stays completed even when the decision is retrain. The event's data_json
// holds the bare report id.
TEST_F(QualityGates, ALinkedReportAddsOneEventAndLeavesTheStatus) {
  auto stored = create_quality_gate_report(db(), gate("retrain", false, "experiment-linked"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->experiment_id, "experiment-linked");
  auto events = list_training_experiment_events(db(), "experiment-linked");
  ASSERT_TRUE(events && events->size() == 1u);
  EXPECT_EQ((*events)[0].event_type, "quality_gate_recorded");
  EXPECT_FALSE((*events)[0].status);
  EXPECT_EQ((*events)[0].notes, "Quality gate decision: retrain");
  EXPECT_EQ((*events)[0].data_json, stored->report_id);
  EXPECT_EQ(text_of("SELECT status FROM training_experiments"), "completed");
}

// The report is valid, so the refused event insert is the sole reason to fail. Were the two writes
// not in one transaction, a report could remain without its event.
TEST_F(QualityGates, AReportAndItsEventAreWrittenTogether) {
  refuse_inserts_into("training_experiment_events");
  auto stored = create_quality_gate_report(db(), gate("accepted", true, "experiment-linked"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "insert refused");
  EXPECT_EQ(count("quality_gate_reports"), 0);
}

TEST_F(QualityGates, ListLimits) {
  // The insert names no decision, so the "pending" expected below comes from the column's default.
  // The 600 rows exceed the largest answer of 500.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO quality_gate_reports (report_id, suite_version_id, baseline_model, "
      "candidate_model, report_json, passed) SELECT 'quality-gate-' || i, '" +
      suite_id_ + "', 'b', 'c', '{}', i % 2 FROM n");
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // An absent limit means 100 and the rest are held between 1 and 500. The -5 row matters because
  // SQLite reads a negative LIMIT as no limit at all; here it must become 1.
  for (const Case& c :
       {Case{std::nullopt, 100}, Case{0, 1}, Case{-5, 1}, Case{600, 500}, Case{10000, 500}}) {
    auto listed = list_quality_gate_reports(db(), c.limit);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), c.rows);
    EXPECT_EQ(listed->front().report_id, "quality-gate-600");
    EXPECT_EQ(listed->front().decision, "pending");
  }
}

// A correction is keyed by its eval result id. Sending the same result again updates notes and
// updated_at and keeps the first case, run, prompt and failed response. Absent notes clear the
// stored "n1" instead of leaving it.
TEST_F(QualityLoop, CorrectionsUpsertOnlyTheirNotes) {
  const std::int64_t run = seed_run();
  const std::int64_t other_run = seed_run();
  ASSERT_GT(run, 0);
  auto first = create_eval_correction(db(), {"result-1", "case-1", run, " Prompt ", "Bad", "n1"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->prompt, " Prompt ");
  EXPECT_EQ(first->notes, "n1");
  EXPECT_EQ(first->status, "pending");
  EXPECT_FALSE(first->suggested_response);

  // Sets the time far back so the later comparison does not depend on the clock moving between two
  // quick calls. Timestamps in this format sort as text in time order.
  exec("UPDATE eval_correction_candidates SET updated_at = '2000-01-01T00:00:00.000Z'");
  auto second =
      create_eval_correction(db(), {"result-1", "case-9", other_run, "Other", "Worse", {}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->case_id, "case-1");
  EXPECT_EQ(second->run_id, run);
  EXPECT_EQ(second->prompt, " Prompt ");
  EXPECT_EQ(second->failed_response, "Bad");
  EXPECT_FALSE(second->notes);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_GT(second->updated_at, "2000-01-01T00:00:00.000Z");

  // A repeated result whose new run id names no run still passes: the stored run stays.
  EXPECT_TRUE(create_eval_correction(db(), {"result-1", "c", 999999, "p", "f", "n"}));
  // Three creates with the same result id have left a single row.
  auto listed = list_eval_corrections(db());
  ASSERT_TRUE(listed && listed->size() == 1u);
}

TEST_F(QualityLoop, CorrectionRefusals) {
  const std::int64_t run = seed_run();
  struct Case {
    CreateEvalCorrectionRequest request;
    std::string expected;
  };
  // Blank means empty after trimming, although accepted prompts are stored untrimmed. One run was
  // seeded, so run + 100 names none, and the database's own foreign key error is passed on.
  const Case cases[] = {
      {{"r", "c", run, "  \n", "f", {}},
       "Correction candidates require the original prompt and failed response"},
      {{"r", "c", run, "p", "\t", {}},
       "Correction candidates require the original prompt and failed response"},
      {{"r", "c", run + 100, "p", "f", {}}, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    auto stored = create_eval_correction(db(), c.request);
    ASSERT_FALSE(stored) << c.expected;
    EXPECT_EQ(stored.error(), c.expected);
  }
  EXPECT_EQ(count("eval_correction_candidates"), 0);
}

TEST_F(QualityLoop, CorrectionsListTheNewest1000AndFollowTheirRun) {
  const std::int64_t run = seed_run();
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
      "INSERT INTO eval_correction_candidates (eval_result_id, case_id, run_id, prompt, "
      "failed_response) SELECT 'result-' || i, 'c', " +
      std::to_string(run) + ", 'p', 'f' FROM n");
  // This list takes no limit and stops at 1000, so of the 1005 rows the five oldest, result-1 to
  // result-5, are left out.
  auto listed = list_eval_corrections(db());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1000u);
  EXPECT_EQ(listed->front().eval_result_id, "result-1005");

  // Deleting the run takes its corrections with it on a connection that enforces the keys.
  auto db = open_runs_db(path());
  // From here the local db hides the fixture's db() method. SQLite switches foreign keys on per
  // connection, so the cascade depends on which connection runs the delete.
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("DELETE FROM runs"));
  EXPECT_EQ(count("eval_correction_candidates"), 0);
}

}  // namespace
}  // namespace qm
