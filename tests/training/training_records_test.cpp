// Training records: the readers of the training and evaluation requests, rows of the real
// training tables mapped back, and the answers' JSON.

#include <gtest/gtest.h>

#include "support/records_fixture.h"
#include "training/training_records.h"

namespace qm {
namespace {

using testing::check_read_cases;
using testing::read_ok;
using testing::read_outcome;

// Feeds JSON texts to the request readers and database rows to the record mappers, and checks the
// values, the error texts and the JSON written back. The request tests compare a table of outcomes
// through check_read_cases, or whole values through read_ok. The row tests insert with plain SQL,
// read through db_.one or db_.all, and pass records to write_json, so column defaults and NULLs
// are followed through to the output. kGate, kSnapshot and kCorrection are objects cut off before
// the closing brace, and with() must complete them before they can be parsed.
constexpr const char* kGate =
    R"({"suite_version_id": "eval-suite-1", "baseline_model": "base", "candidate_model": "cand",)"
    R"( "report_json": "{}", "passed": true, "decision": "deploy")";
// train_count is left out, so closing this as it stands gives the missing field case, and each
// spelling of the count can be added without repeating a key.
constexpr const char* kSnapshot =
    R"({"dataset_json": "{}", "report_json": "{}", "eval_count": 1, "excluded_count": 0)";
constexpr const char* kCorrection =
    R"({"eval_result_id": "r1", "case_id": "c1", "prompt": "p", "failed_response": "f")";

// The comma is added when members is not an empty text: with(kSnapshot, "") ends in 0}, and with
// "train_count": 3 it ends in 0, "train_count": 3}. members has to point to a text, as its first
// character is read.
std::string with(const char* head, const char* members) {
  return std::string(head) + (members[0] ? ", " : "") + members + "}";
}

TEST(TrainingRequestRecords, PresenceAndKinds) {
  const std::string gate_without_experiment = with(kGate, "");
  const std::string gate_null_experiment = with(kGate, R"("experiment_id": null)");
  const std::string snapshot = with(kSnapshot, "");
  // The table picks these by index, so a new spelling belongs at the end. A whole number written
  // 3.0 or 1e3 is still a floating point value to the reader, and the last entry is 2 to the power
  // 63, one more than the largest signed 64-bit integer.
  const std::string counts[] = {
      with(kSnapshot, R"("train_count": 3)"),
      with(kSnapshot, R"("train_count": -1)"),
      with(kSnapshot, R"("train_count": 3.0)"),
      with(kSnapshot, R"("train_count": "3")"),
      with(kSnapshot, R"("train_count": 1e3)"),
      with(kSnapshot, R"("train_count": 9223372036854775808)"),
  };
  // run_id is not optional, so null is refused where an optional member would take it. In the last
  // entry run_id is good and the optional notes has the wrong kind: optional allows absence, not
  // another type.
  const std::string corrections[] = {
      with(kCorrection, R"("run_id": 4)"),
      with(kCorrection, R"("run_id": null)"),
      with(kCorrection, R"("run_id": 4.0)"),
      with(kCorrection, R"("run_id": 4, "notes": 9)"),
  };
  // Objects are matched by key and arrays by position. An object may omit an optional member and
  // carry unknown keys, so stateKey is passed over and state_key is reported missing. An array
  // needs exactly one element per member. Without its null, ["s", "b", "c", "{}", false,
  // "pending"] shifts by one: b becomes the experiment id, c the baseline, {} the candidate, and
  // false lands on report_json, which wants a string. That error comes before the short length is
  // noticed.
  check_read_cases({
      {read_outcome<CreateQualityGateReportRequest>, gate_without_experiment.c_str(), "ok"},
      {read_outcome<CreateQualityGateReportRequest>, gate_null_experiment.c_str(), "ok"},
      // a wrong value is reported before the missing fields
      {read_outcome<CreateQualityGateReportRequest>, R"({"passed": 1, "decision": "deploy"})",
       "invalid type: integer `1`, expected a boolean"},
      {read_outcome<CreateQualityGateReportRequest>,
       R"({"suite_version_id": "s", "baseline_model": "b", "candidate_model": "c",
           "report_json": "{}", "passed": "true", "decision": "deploy"})",
       "invalid type: string \"true\", expected a boolean"},
      {read_outcome<CreateQualityGateReportRequest>,
       R"({"suite_version_id": "s", "baseline_model": "b", "candidate_model": "c",
           "report_json": "{}", "passed": false})",
       "missing field `decision`"},
      {read_outcome<CreateQualityGateReportRequest>,
       R"({"suite_version_id": "s", "baseline_model": "b", "candidate_model": "c",
           "report_json": {"gate": true}, "passed": false, "decision": "retrain"})",
       "invalid type: map, expected a string"},
      // in the array form the optional experiment id still takes its place
      {read_outcome<CreateQualityGateReportRequest>,
       R"(["s", null, "b", "c", "{}", false, "pending"])", "ok"},
      {read_outcome<CreateQualityGateReportRequest>, R"(["s", "b", "c", "{}", false, "pending"])",
       "invalid type: boolean `false`, expected a string"},
      {read_outcome<CreateQualityGateReportRequest>, R"(["s", null, "b", "c", "{}", false])",
       "invalid length 6, expected struct CreateQualityGateReportRequest with 7 elements"},
      {read_outcome<CreateTrainingSnapshotRequest>, snapshot.c_str(),
       "missing field `train_count`"},
      {read_outcome<CreateTrainingSnapshotRequest>, counts[0].c_str(), "ok"},
      {read_outcome<CreateTrainingSnapshotRequest>, counts[1].c_str(), "ok"},
      {read_outcome<CreateTrainingSnapshotRequest>, counts[2].c_str(),
       "invalid type: floating point `3.0`, expected i64"},
      {read_outcome<CreateTrainingSnapshotRequest>, counts[3].c_str(),
       "invalid type: string \"3\", expected i64"},
      {read_outcome<CreateTrainingSnapshotRequest>, counts[4].c_str(),
       "invalid type: floating point `1000.0`, expected i64"},
      {read_outcome<CreateTrainingSnapshotRequest>, counts[5].c_str(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_outcome<CreateTrainingSnapshotRequest>, R"(["{}", "{}", 1, 1])",
       "invalid length 4, expected struct CreateTrainingSnapshotRequest with 5 elements"},
      {read_outcome<CreateTrainingSnapshotRequest>, R"(["{}", "{}", 1, 1, 0])", "ok"},
      {read_outcome<CreateTrainingSnapshotRequest>, R"(["{}", "{}", 1, 1, 0, 0])",
       "invalid length 6, expected fewer elements in array"},
      {read_outcome<CreateEvalCorrectionRequest>, corrections[0].c_str(), "ok"},
      {read_outcome<CreateEvalCorrectionRequest>, corrections[1].c_str(),
       "invalid type: unit value, expected i64"},
      {read_outcome<CreateEvalCorrectionRequest>, corrections[2].c_str(),
       "invalid type: floating point `4.0`, expected i64"},
      {read_outcome<CreateEvalCorrectionRequest>, corrections[3].c_str(),
       "invalid type: integer `9`, expected a string"},
      {read_outcome<SaveTrainingStateRequest>, R"({"stateKey": "eval_cases", "value_json": "[]"})",
       "missing field `state_key`"},
      {read_outcome<SaveTrainingStateRequest>, R"({"state_key": "eval_cases", "value_json": []})",
       "invalid type: sequence, expected a string"},
      {read_outcome<SaveTrainingStateRequest>, "null",
       "invalid type: unit value, expected struct SaveTrainingStateRequest"},
      {read_outcome<UpdateTrainingSnapshotRequest>, "{}", "ok"},
      {read_outcome<UpdateTrainingSnapshotRequest>, R"(["approved", null, null])", "ok"},
      {read_outcome<UpdateTrainingSnapshotRequest>, R"(["approved"])",
       "invalid length 1, expected struct UpdateTrainingSnapshotRequest with 3 elements"},
      {read_outcome<UpdateTrainingExperimentRequest>, R"({"result_json": "{}"})",
       "missing field `status`"},
      {read_outcome<UpdateTrainingExperimentRequest>, "[]",
       "invalid length 0, expected struct UpdateTrainingExperimentRequest with 3 elements"},
      {read_outcome<CreateEvalSuiteVersionRequest>, R"({"label": "smoke"})",
       "missing field `cases_json`"},
      {read_outcome<CreateEvalSuiteVersionRequest>, R"(7)",
       "invalid type: integer `7`, expected struct CreateEvalSuiteVersionRequest"},
      {read_outcome<CreateTrainingExperimentRequest>,
       R"(["dataset-1", "n", "m", null, "lora", "{}", "portable", null, "run"])", "ok"},
      {read_outcome<CreateTrainingExperimentRequest>,
       R"({"snapshot_id": "dataset-1", "name": "n", "base_model": "m", "recipe": "lora",
           "parameters_json": "{}", "target_profile": "portable"})",
       "missing field `runner_command`"},
  });
}

TEST(TrainingRequestRecords, ValuesReadUnchanged) {
  const auto gate =
      read_ok<CreateQualityGateReportRequest>(with(kGate, R"("experiment_id": null)"));
  EXPECT_EQ(gate, (CreateQualityGateReportRequest{"eval-suite-1", std::nullopt, "base", "cand",
                                                  "{}", true, "deploy"}));
  EXPECT_EQ(gate, read_ok<CreateQualityGateReportRequest>(with(kGate, "")));

  // Extra keys are passed over; negative counts are the store's to refuse.
  const auto snapshot = read_ok<CreateTrainingSnapshotRequest>(
      with(kSnapshot, R"("train_count": -1, "label": "x", "datasetJson": 5)"));
  // The values follow the struct's order: two texts, then the train, eval and excluded counts. Had
  // datasetJson been taken for dataset_json, its 5 would have been refused as no string.
  EXPECT_EQ(snapshot, (CreateTrainingSnapshotRequest{"{}", "{}", -1, 1, 0}));

  const auto correction = read_ok<CreateEvalCorrectionRequest>(with(kCorrection, R"("run_id": 4)"));
  EXPECT_FALSE(correction.notes.has_value());

  EXPECT_EQ(read_ok<UpdateTrainingSnapshotRequest>(R"(["approved", null, null])"),
            (UpdateTrainingSnapshotRequest{"approved", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<UpdateTrainingSnapshotRequest>("{}"), UpdateTrainingSnapshotRequest{});

  // JSON texts are carried byte for byte, blanks included.
  const auto state = read_ok<SaveTrainingStateRequest>(
      R"({"state_key": " eval_cases", "value_json": "{ \"a\" : [1, 2] }"})");
  EXPECT_EQ(state.state_key, " eval_cases");
  // Reading undoes the escapes of the outer string and nothing more. Parsing the inner text and
  // writing it again could drop its blanks, which this comparison would catch.
  EXPECT_EQ(state.value_json, R"({ "a" : [1, 2] })");
}

// ---- rows of the real training tables -------------------------------------------------------

constexpr const char* kGateColumns =
    "SELECT report_id, suite_version_id, experiment_id, baseline_model, candidate_model, "
    "report_json, passed, decision, created_at FROM quality_gate_reports WHERE report_id = ?1";
// Naming the columns fixes their positions in the result, whatever order the table has them in.
// Row errors report that position counted from 0, as the passed flag checks below show.
constexpr const char* kExperimentColumns =
    "SELECT experiment_id, snapshot_id, name, base_model, base_model_digest, recipe, "
    "parameters_json, target_profile, output_dir, runner_command, status, manifest_json, "
    "result_json, created_at, updated_at FROM training_experiments WHERE experiment_id = ?1";

// The training store's connections leave foreign keys off, so its rows may name releases,
// suites and experiments that do not exist.
class TrainingRows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.db().exec("PRAGMA foreign_keys = OFF")); }

  testing::CapsuleDb db_;
};

TEST_F(TrainingRows, QualityGatePassedFlag) {
  // The flag is stored as an integer and 0 alone reads as false; 2 and -1 tell this apart from a
  // comparison with 1 or a test for a positive number.
  const struct {
    const char* id;
    std::int64_t stored;
    bool passed;
  } cases[] = {{"quality-gate-a", 1, true},
               {"quality-gate-b", 2, true},
               {"quality-gate-c", -1, true},
               {"quality-gate-d", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // experiment_id and decision are not set, so the checks below see a NULL and a default. No
    // suite eval-suite-x is stored, so the insert relies on foreign keys being off.
    db_.insert(
        "INSERT INTO quality_gate_reports (report_id, suite_version_id, baseline_model, "
        "candidate_model, report_json, passed) VALUES (?1, 'eval-suite-x', 'b', 'c', '{}', ?2)",
        {c.id, c.stored});
    auto report = db_.one<QualityGateReport>(kGateColumns, {c.id});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->passed, c.passed);
    EXPECT_FALSE(report->experiment_id.has_value());
    EXPECT_EQ(report->decision, "pending");  // the column's default
  }

  auto written = db_.one<QualityGateReport>(kGateColumns, {"quality-gate-d"});
  ASSERT_TRUE(written) << written.error();
  // The whole text is compared, which fixes the order of the members and shows the missing
  // experiment id as null. created_at is set by the database, so the expected text takes it from
  // the row that was read.
  EXPECT_EQ(write_json(*written),
            R"({"report_id":"quality-gate-d","suite_version_id":"eval-suite-x",)"
            R"("experiment_id":null,"baseline_model":"b","candidate_model":"c","report_json":"{}",)"
            R"("passed":false,"decision":"pending","created_at":")" +
                written->created_at + "\"}");

  // The value is put into the query in place of the stored column, and the alias keeps the name
  // passed for the message. passed is the seventh column, hence index 6. Whichever row LIMIT 1
  // takes, the outcome is the same.
  auto null_flag = db_.one<QualityGateReport>(
      "SELECT report_id, suite_version_id, experiment_id, baseline_model, candidate_model, "
      "report_json, NULL AS passed, decision, created_at FROM quality_gate_reports LIMIT 1");
  ASSERT_FALSE(null_flag);
  EXPECT_EQ(null_flag.error(), "Invalid column type Null at index: 6, name: passed");
  // SQLite would convert the text 1 to a number if asked for an integer, so the mapper has to look
  // at the value's type first. A literal in the query keeps its text type, whereas a column with
  // integer affinity would turn a stored '1' into a number.
  auto text_flag = db_.one<QualityGateReport>(
      "SELECT report_id, suite_version_id, experiment_id, baseline_model, candidate_model, "
      "report_json, '1' AS passed, decision, created_at FROM quality_gate_reports LIMIT 1");
  ASSERT_FALSE(text_flag);
  EXPECT_EQ(text_flag.error(), "Invalid column type Text at index: 6, name: passed");
}

TEST_F(TrainingRows, ExperimentsWithAndWithoutTheirOptionalTexts) {
  // Leaves out target_profile and status as well as the optional texts, so portable and planned
  // further down come from the table's defaults.
  db_.insert(
      "INSERT INTO training_experiments (experiment_id, snapshot_id, name, base_model, recipe, "
      "parameters_json, runner_command) VALUES ('experiment-1', 'dataset-1', 'First', "
      "'llama3', 'lora', '{\"epochs\":2}', 'train.sh')");
  auto bare = db_.one<TrainingExperiment>(kExperimentColumns, {"experiment-1"});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->base_model_digest.has_value());
  EXPECT_FALSE(bare->output_dir.has_value());
  EXPECT_FALSE(bare->manifest_json.has_value());
  EXPECT_FALSE(bare->result_json.has_value());
  EXPECT_EQ(bare->target_profile, "portable");
  EXPECT_EQ(bare->status, "planned");
  // parameters_json stays a string in the output, not a nested object, so its quotes are escaped.
  // The searched piece leaves out created_at, whose value changes from run to run.
  const std::string text = write_json(*bare);
  EXPECT_NE(
      text.find(R"("base_model_digest":null,"recipe":"lora","parameters_json":"{\"epochs\":2}",)"
                R"("target_profile":"portable","output_dir":null,"runner_command":"train.sh",)"
                R"("status":"planned","manifest_json":null,"result_json":null,)"),
      std::string::npos)
      << text;

  db_.insert(
      "INSERT INTO training_experiments (experiment_id, snapshot_id, name, base_model, "
      "base_model_digest, recipe, parameters_json, target_profile, output_dir, runner_command, "
      "status, manifest_json, result_json) VALUES ('experiment-2', 'dataset-1', 'Second', "
      "'llama3', 'sha256:ab', 'qlora', '{}', 'dgx', '/out', 'run', 'packaged', '{\"m\":1}', "
      "'{\"r\":1}')");
  auto full = db_.one<TrainingExperiment>(kExperimentColumns, {"experiment-2"});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->base_model_digest, std::optional<std::string>("sha256:ab"));
  EXPECT_EQ(full->output_dir, std::optional<std::string>("/out"));
  EXPECT_EQ(full->manifest_json, std::optional<std::string>("{\"m\":1}"));

  // The package nests the experiment as an object and carries its texts as strings.
  TrainingPackage package{*full, "{\n  \"m\": 1\n}", "{}", "{}",
                          "{}",  "{\"a\":1}\n",      "",   "run --config training-config.json"};
  const std::string package_text = write_json(package);
  EXPECT_EQ(package_text.rfind(R"({"experiment":{"experiment_id":"experiment-2",)", 0), 0u);
  // The brace at the start of the piece closes the nested experiment, which has a manifest_json of
  // its own, so the match is the package's member. The two also differ in blanks: the experiment
  // holds {"m":1}, the package a text of three lines, whose line feeds are written as \n.
  EXPECT_NE(
      package_text.find(R"(},"manifest_json":"{\n  \"m\": 1\n}","config_json":"{}",)"
                        R"("dataset_json":"{}","report_json":"{}","train_jsonl":"{\"a\":1}\n",)"
                        R"("eval_jsonl":"","launch_command":"run --config training-config.json"})"),
      std::string::npos)
      << package_text;

  db_.insert(
      "INSERT INTO training_experiment_events (experiment_id, event_type, status, notes) "
      "VALUES ('experiment-2', 'package_prepared', 'packaged', NULL)");
  auto events = db_.all<TrainingExperimentEvent>(
      "SELECT id, experiment_id, event_type, status, notes, data_json, created_at "
      "FROM training_experiment_events WHERE experiment_id = ?1 ORDER BY id DESC",
      {"experiment-2"});
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].status, std::optional<std::string>("packaged"));
  EXPECT_FALSE((*events)[0].notes.has_value());
  EXPECT_FALSE((*events)[0].data_json.has_value());
}

TEST_F(TrainingRows, ReleasesStateSuitesAndCorrections) {
  db_.insert(
      "INSERT INTO training_dataset_snapshots (snapshot_id, content_hash, dataset_json, "
      "report_json, train_count, eval_count, excluded_count) VALUES ('dataset-1', 'ff00', "
      "'{\"candidates\":[]}', '{\"integrity\":{}}', 3, 1, 0)");
  // dataset_json is not selected: TrainingSnapshot does not carry that text, and snapshot_detail
  // adds it below.
  auto snapshot = db_.one<TrainingSnapshot>(
      "SELECT snapshot_id, content_hash, report_json, train_count, eval_count, excluded_count, "
      "status, label, notes, created_at, updated_at FROM training_dataset_snapshots "
      "WHERE snapshot_id = ?1",
      {"dataset-1"});
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->status, "draft");
  EXPECT_FALSE(snapshot->updated_at.has_value());
  const TrainingSnapshotDetail detail = snapshot_detail(*snapshot, "{\"candidates\":[]}");
  // The detail is written flat, the snapshot's members first and dataset_json last, with both
  // stored JSON documents kept as escaped strings. label, notes and updated_at were not inserted
  // and appear as null.
  EXPECT_EQ(
      write_json(detail),
      R"({"snapshot_id":"dataset-1","content_hash":"ff00","report_json":"{\"integrity\":{}}",)"
      R"("train_count":3,"eval_count":1,"excluded_count":0,"status":"draft","label":null,)"
      R"("notes":null,"created_at":")" +
          snapshot->created_at + R"(","updated_at":null,"dataset_json":"{\"candidates\":[]}"})");

  // The stored value is the four-letter text null, a JSON document in its own right, and not an
  // SQL NULL. A saved null can therefore be told apart from a key that was not saved.
  db_.insert(
      "INSERT INTO training_dataset_state (state_key, value_json) VALUES ('eval_cases', 'null')");
  auto state = sql::optional_row(db_.one<TrainingStateValue>(
      "SELECT state_key, value_json, updated_at FROM training_dataset_state WHERE state_key = ?1",
      {"eval_cases"}));
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->value_json, "null");
  // No row has this key. optional_row must turn the no rows error of db_.one into success with an
  // empty value, so a caller can tell nothing found from a failed query.
  auto never_saved = sql::optional_row(db_.one<TrainingStateValue>(
      "SELECT state_key, value_json, updated_at FROM training_dataset_state WHERE state_key = ?1",
      {"eval_results"}));
  ASSERT_TRUE(never_saved) << never_saved.error();
  EXPECT_FALSE(never_saved->has_value());

  db_.insert(
      "INSERT INTO eval_suite_versions (suite_version_id, label, version, content_hash, "
      "cases_json) VALUES ('eval-suite-1', 'smoke', 4, 'aa', '[{\"id\":\"c1\"}]')");
  auto suite = db_.one<EvalSuiteVersion>(
      "SELECT suite_version_id, label, version, content_hash, cases_json, created_at "
      "FROM eval_suite_versions WHERE suite_version_id = ?1",
      {"eval-suite-1"});
  ASSERT_TRUE(suite) << suite.error();
  EXPECT_EQ(suite->version, 4);
  EXPECT_EQ(suite->cases_json, R"([{"id":"c1"}])");

  // insert returns the new row's id, which the correction stores and must give back as run_id.
  const std::int64_t run = db_.insert("INSERT INTO runs (mode, status) VALUES ('local', 'failed')");
  db_.insert(
      "INSERT INTO eval_correction_candidates (eval_result_id, case_id, run_id, prompt, "
      "failed_response) VALUES ('result-1', 'c1', ?1, 'Q', 'bad')",
      {run});
  auto correction = db_.one<EvalCorrection>(
      "SELECT id, eval_result_id, case_id, run_id, prompt, failed_response, suggested_response, "
      "notes, status, created_at, updated_at FROM eval_correction_candidates "
      "WHERE eval_result_id = ?1",
      {"result-1"});
  ASSERT_TRUE(correction) << correction.error();
  EXPECT_EQ(correction->run_id, run);
  EXPECT_FALSE(correction->suggested_response.has_value());
  EXPECT_FALSE(correction->notes.has_value());
  EXPECT_EQ(correction->status, "pending");
  // Absent texts are written as null rather than dropped. Searching for a piece avoids the id and
  // the times, which the database assigns.
  const std::string text = write_json(*correction);
  EXPECT_NE(text.find(R"("failed_response":"bad","suggested_response":null,"notes":null,)"
                      R"("status":"pending",)"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace qm
