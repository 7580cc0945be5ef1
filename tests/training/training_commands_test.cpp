// The training and evaluation commands as the page calls them: arguments first, then the open
// capsule, then the store's answer written as the records' JSON or its error text unchanged.

#include <gtest/gtest.h>

#include "support/command_fixture.h"
#include "training/json_document.h"
#include "training_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// The three counts are zero to agree with the empty candidate list, which is also why the
// package's train_jsonl is empty later. Dataset and report are JSON text inside strings, not
// nested objects.
const json kSnapshotReq = {{"dataset_json", R"({"candidates":[]})"},
                           {"report_json", std::string(testing::kPassingReport)},
                           {"train_count", 0},
                           {"eval_count", 0},
                           {"excluded_count", 0}};

struct Call {
  std::string command;
  json args;
};

// One valid call of each of the seventeen commands.
std::vector<Call> every_training_command() {
  // Order matters: a later test takes the arguments at index 6 and index 15, so an entry inserted
  // above them would shift what it gets. Ids such as "dataset-x" name nothing stored; they need
  // only pass the argument checks. A null limit, no arguments at all and an unknown key are
  // included as valid forms.
  return {
      {"get_training_state", {{"stateKey", "eval_cases"}}},
      {"save_training_state", {{"req", {{"state_key", "eval_cases"}, {"value_json", "[]"}}}}},
      {"create_training_snapshot", {{"req", kSnapshotReq}}},
      {"list_training_snapshots", json::object()},
      {"get_training_snapshot_detail", {{"snapshotId", "dataset-x"}}},
      {"update_training_snapshot", {{"snapshotId", "dataset-x"}, {"req", json::object()}}},
      {"create_training_experiment",
       {{"req",
         {{"snapshot_id", "dataset-x"},
          {"name", "n"},
          {"base_model", "m"},
          {"recipe", "lora"},
          {"parameters_json", std::string(testing::kValidParameters)},
          {"target_profile", "portable"},
          {"runner_command", "r"}}}}},
      {"list_training_experiments", {{"limit", 5}}},
      {"update_training_experiment",
       {{"experimentId", "experiment-x"}, {"req", {{"status", "running"}}}}},
      {"list_training_experiment_events", {{"experimentId", "experiment-x"}}},
      {"prepare_training_package", {{"experimentId", "experiment-x"}}},
      {"create_eval_suite_version", {{"req", {{"label", "L"}, {"cases_json", "[1]"}}}}},
      {"list_eval_suite_versions", {{"limit", nullptr}}},
      {"create_quality_gate_report",
       {{"req",
         {{"suite_version_id", "eval-suite-x"},
          {"baseline_model", "b"},
          {"candidate_model", "c"},
          {"report_json", "{}"},
          {"passed", true},
          {"decision", "pending"}}}}},
      {"list_quality_gate_reports", json::object()},
      {"create_eval_correction",
       {{"req",
         {{"eval_result_id", "r"},
          {"case_id", "c"},
          {"run_id", 1},
          {"prompt", "p"},
          {"failed_response", "f"}}}}},
      {"list_eval_corrections", {{"anything", 1}}},
  };
}

// No capsule is created here and the arguments are all valid, so the capsule check is the one
// thing left to fail. A malformed entry in the list would show up as a different text. A new
// command is covered once it is added to that list.
TEST(TrainingCommands, WithoutAnOpenCapsuleEveryCommandAnswersSo) {
  CommandFixture fx;
  for (const auto& call : every_training_command()) {
    const CommandReply reply = fx.call(call.command, call.args);
    EXPECT_FALSE(reply.ok) << call.command;
    EXPECT_EQ(reply.text, "No open capsule") << call.command;
  }
}

// No capsule is open, yet each answer names the argument. If the capsule were looked up first, all
// of these calls would answer "No open capsule" instead.
TEST(TrainingCommands, ArgumentErrorsComeBeforeTheCapsule) {
  CommandFixture fx;
  // A fractional limit is refused, not rounded to 2 or 3.
  const CommandReply fraction = fx.call("list_quality_gate_reports", {{"limit", 2.5}});
  EXPECT_FALSE(fraction.ok);
  EXPECT_EQ(fraction.text,
            "invalid args `limit` for command `list_quality_gate_reports`: invalid type: "
            "floating point `2.5`, expected i64");
  // Digits in a string are not converted to a number.
  const CommandReply text_limit = fx.call("list_training_snapshots", {{"limit", "10"}});
  EXPECT_EQ(text_limit.text,
            "invalid args `limit` for command `list_training_snapshots`: invalid type: string "
            "\"10\", expected i64");
  // Both arguments are wrong here, since 5 is no request object either. The missing experimentId
  // is reported, so arguments are checked in order and the first failure ends the check.
  const CommandReply no_id = fx.call("update_training_experiment", {{"req", 5}});
  EXPECT_EQ(no_id.text,
            "invalid args `experimentId` for command `update_training_experiment`: command "
            "update_training_experiment missing required key experimentId");
  const CommandReply no_req = fx.call("update_training_experiment", {{"experimentId", "e"}});
  EXPECT_EQ(no_req.text,
            "invalid args `req` for command `update_training_experiment`: command "
            "update_training_experiment missing required key req");
  // A req that is present but null gets a type error, unlike a missing one, which gets the missing
  // key text. For an optional argument such as limit, null is accepted.
  const CommandReply null_req = fx.call("save_training_state", {{"req", nullptr}});
  EXPECT_EQ(null_req.text,
            "invalid args `req` for command `save_training_state`: invalid type: unit value, "
            "expected struct SaveTrainingStateRequest");
}

// Opens a capsule through the command itself, so that the calls in a test run against real, empty
// tables. GoogleTest builds a new fixture object for each test, so rows from one test are not seen
// by the next.
class OpenCapsuleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandReply created =
        fx_.call("create_capsule", {{"path", "training.db"}, {"passphrase", "pw"}});
    ASSERT_TRUE(created.ok) << created.text;
  }
  // The answer of a call that must succeed, parsed.
  json ok(const std::string& command, const json& args) {
    // Uses EXPECT because GoogleTest's ASSERT macros return without a value and so cannot stand in
    // a function that returns one. After a failure the test goes on with whatever was parsed, or
    // with null.
    const CommandReply reply = fx_.call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    auto parsed = parse_json_document(reply.text);
    EXPECT_TRUE(parsed) << reply.text;
    return parsed ? *parsed : json();
  }
  // The keys of an answer's top-level object, in the order they were written.
  static std::string keys_of(const std::string& answer_text) {
    std::string keys;
    // The plain json type sorts its keys, which would hide a change in the written order. The
    // ordered type keeps them as they stand in the text, which is why this helper takes the raw
    // answer and not the result of ok().
    const auto answer = nlohmann::ordered_json::parse(answer_text);
    for (const auto& member : answer.items()) {
      keys += (keys.empty() ? "" : ",") + member.key();
    }
    return keys;
  }
  CommandFixture fx_;
};

// Sets apart three kinds of nothing: an empty table lists as "[]", a supported state key that was
// not saved yet is null, and an unsupported key is an error. Keys are matched with their case, so
// "Eval_cases" is refused.
TEST_F(OpenCapsuleCommands, EmptyTablesAnswerEmptyListsAndAnUnsavedKeyNull) {
  for (const char* command :
       {"list_training_snapshots", "list_training_experiments", "list_eval_suite_versions",
        "list_quality_gate_reports", "list_eval_corrections"}) {
    const CommandReply reply = fx_.call(command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    EXPECT_EQ(reply.text, "[]") << command;
  }
  const CommandReply state = fx_.call("get_training_state", {{"stateKey", "eval_cases"}});
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.text, "null");
  // Events of an unknown experiment are an empty list, so this answer does not tell whether the
  // experiment exists.
  const CommandReply events =
      fx_.call("list_training_experiment_events", {{"experimentId", "experiment-none"}});
  EXPECT_EQ(events.text, "[]");
  const CommandReply unknown = fx_.call("get_training_state", {{"stateKey", "Eval_cases"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "Unsupported training state key: Eval_cases");
  // The same unknown id gives two texts: the detail call passes on the database's message, while
  // the update has its own, which names the id.
  const CommandReply detail = fx_.call("get_training_snapshot_detail", {{"snapshotId", "d"}});
  EXPECT_EQ(detail.text, "Query returned no rows");
  const CommandReply relabel =
      fx_.call("update_training_snapshot", {{"snapshotId", "d"}, {"req", {{"label", "x"}}}});
  EXPECT_EQ(relabel.text, "Dataset release not found: d");
}

// The steps depend on each other: the release must be approved before an experiment can use it,
// and the experiment must exist before it can be packaged or linked to a gate report.
TEST_F(OpenCapsuleCommands, TheLoopAnswersTheRecordsInTheirFieldOrder) {
  const CommandReply saved = fx_.call(
      "save_training_state", {{"req", {{"state_key", "eval_cases"}, {"value_json", "[ 1 ]"}}}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(keys_of(saved.text), "state_key,value_json,updated_at");
  // The saved value comes back as a string with its inner spaces, so it was not parsed and
  // rewritten on the way.
  EXPECT_NE(saved.text.find(R"("value_json":"[ 1 ]")"), std::string::npos) << saved.text;

  const CommandReply snapshot = fx_.call("create_training_snapshot", {{"req", kSnapshotReq}});
  ASSERT_TRUE(snapshot.ok) << snapshot.text;
  EXPECT_EQ(keys_of(snapshot.text),
            "snapshot_id,content_hash,report_json,train_count,eval_count,excluded_count,status,"
            "label,notes,created_at,updated_at");
  // The id is generated, so it is read back from the list, where the one snapshot stands at index
  // 0.
  const std::string snapshot_id = ok("list_training_snapshots", {})[0]["snapshot_id"];
  const CommandReply detail =
      fx_.call("get_training_snapshot_detail", {{"snapshotId", snapshot_id}});
  // The detail has the same fields as the create answer, with the dataset text added at the end.
  EXPECT_EQ(keys_of(detail.text),
            "snapshot_id,content_hash,report_json,train_count,eval_count,excluded_count,status,"
            "label,notes,created_at,updated_at,dataset_json");
  // Without this approval the experiment below would be refused.
  EXPECT_EQ(ok("update_training_snapshot",
               {{"snapshotId", snapshot_id}, {"req", {{"status", "approved"}}}})["status"],
            "approved");

  // Takes the experiment call from the shared list and puts the real snapshot id in place of its
  // made-up one.
  json experiment_req = every_training_command()[6].args;
  experiment_req["req"]["snapshot_id"] = snapshot_id;
  const CommandReply experiment = fx_.call("create_training_experiment", experiment_req);
  ASSERT_TRUE(experiment.ok) << experiment.text;
  EXPECT_EQ(keys_of(experiment.text),
            "experiment_id,snapshot_id,name,base_model,base_model_digest,recipe,parameters_json,"
            "target_profile,output_dir,runner_command,status,manifest_json,result_json,"
            "created_at,updated_at");
  const std::string experiment_id = ok("list_training_experiments", {})[0]["experiment_id"];

  const CommandReply package =
      fx_.call("prepare_training_package", {{"experimentId", experiment_id}});
  ASSERT_TRUE(package.ok) << package.text;
  EXPECT_EQ(keys_of(package.text),
            "experiment,manifest_json,config_json,dataset_json,report_json,train_jsonl,"
            "eval_jsonl,launch_command");
  // The package is prepared a second time to get a parsed answer, the first having been read for
  // its key order. Preparing again is allowed once the status is packaged.
  const json package_answer = ok("prepare_training_package", {{"experimentId", experiment_id}});
  EXPECT_TRUE(package_answer["experiment"].is_object());
  EXPECT_EQ(package_answer["experiment"]["status"], "packaged");
  EXPECT_TRUE(package_answer["manifest_json"].is_string());
  EXPECT_EQ(package_answer["train_jsonl"], "");

  // Two preparations and the creation make three events. They come newest first, so the creation
  // is last, at index 2.
  const json events = ok("list_training_experiment_events", {{"experimentId", experiment_id}});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event_type"], "package_prepared");
  EXPECT_EQ(events[2]["event_type"], "created");
  EXPECT_TRUE(events[0]["id"].is_number_integer());

  const json suite =
      ok("create_eval_suite_version", {{"req", {{"label", "Core"}, {"cases_json", "[1]"}}}});
  EXPECT_EQ(suite["version"], 1);
  // The decision deploy is accepted because passed is true. The linked experiment is only packaged
  // at this point, so a report does not need a completed one.
  const CommandReply gate =
      fx_.call("create_quality_gate_report", {{"req",
                                               {{"suite_version_id", suite["suite_version_id"]},
                                                {"experiment_id", experiment_id},
                                                {"baseline_model", "b"},
                                                {"candidate_model", "c"},
                                                {"report_json", "{}"},
                                                {"passed", true},
                                                {"decision", "deploy"}}}});
  ASSERT_TRUE(gate.ok) << gate.text;
  // Checks the raw text so that passed is seen to be written as true, not 1, directly before the
  // decision.
  EXPECT_NE(gate.text.find(R"("passed":true,"decision":"deploy")"), std::string::npos) << gate.text;

  // The capsule is new and holds no run, so the run id 1 from the shared list breaks the foreign
  // key. The store's error text reaches the page unchanged.
  const CommandReply correction =
      fx_.call("create_eval_correction", every_training_command()[15].args);
  EXPECT_FALSE(correction.ok);
  EXPECT_EQ(correction.text, "FOREIGN KEY constraint failed");
  // This command has no limit argument, and the extra key is ignored instead of refused.
  EXPECT_EQ(ok("list_eval_corrections", {{"limit", 3}}).size(), 0u);
}

}  // namespace
}  // namespace qm
