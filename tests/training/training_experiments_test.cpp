// Training experiments on a real capsule: the create checks in their order, the parameter
// ranges, the whole transition matrix, the completed-needs-result rule, the event log, and the
// mend that an experiment and its event are written together or not at all.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "training/json_document.h"
#include "training/training_experiments.h"
#include "training/training_package.h"
#include "training/training_parameters.h"
#include "training/training_store.h"
#include "training_fixture.h"

namespace qm {
namespace {

using testing::kValidParameters;
using TrainingExperiments = testing::TrainingCapsule;

// The values carry spaces on purpose so that a create can show which fields are trimmed. They are
// given by position, so a field added to the request struct in the middle would shift those after
// it. The default snapshot id must be seeded by the test first.
CreateTrainingExperimentRequest experiment_request(std::string snapshot_id = "dataset-ok") {
  return {
      std::move(snapshot_id),        "  Tone tune  ", " llama3:8b ", "  sha256:abc  ",     "lora",
      std::string(kValidParameters), "portable",      "   ",         "  python train.py  "};
}

// Name, base model, digest and runner command are trimmed. An output directory of blanks is stored
// as null, not as an empty string, while the parameters keep their exact text.
TEST_F(TrainingExperiments, CreateStoresTrimmedFieldsAndOneCreatedEvent) {
  seed_release("dataset-ok");
  auto created = create_training_experiment(db(), experiment_request());
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(testing::is_training_id(created->experiment_id, "experiment-"))
      << created->experiment_id;
  EXPECT_EQ(created->name, "Tone tune");
  EXPECT_EQ(created->base_model, "llama3:8b");
  EXPECT_EQ(created->base_model_digest, "sha256:abc");
  EXPECT_FALSE(created->output_dir);
  EXPECT_EQ(created->runner_command, "python train.py");
  EXPECT_EQ(created->parameters_json, kValidParameters);
  EXPECT_EQ(created->status, "planned");
  EXPECT_FALSE(created->manifest_json);
  EXPECT_FALSE(created->result_json);

  auto events = list_training_experiment_events(db(), created->experiment_id);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].event_type, "created");
  EXPECT_EQ((*events)[0].status, "planned");
  EXPECT_EQ((*events)[0].notes, "Experiment created");
  EXPECT_FALSE((*events)[0].data_json);

  auto listed = list_training_experiments(db(), std::nullopt);
  ASSERT_TRUE(listed && !listed->empty());
  // The record that create returns equals the one read back by the list, including the fields
  // filled in by the store.
  EXPECT_EQ(listed->front(), *created);
}

// The checks run in this order: name and base model, recipe, target profile, parameters, runner
// command, then the snapshot's existence and its approval. A caller sees the first failure, so
// moving a check changes the answer for a request with two faults.
TEST_F(TrainingExperiments, CreateChecksInOrder) {
  seed_release("dataset-ok");
  seed_release("dataset-draft", "draft");
  using Edit = void (*)(CreateTrainingExperimentRequest&);
  struct Case {
    Edit edit;
    std::string expected;
  };
  // The name is trimmed, but recipe, target profile and snapshot id are compared as sent: " lora",
  // "DGX" and " dataset-ok" all fail.
  const Case cases[] = {
      // each failure wins over every later one
      {[](auto& r) {
         // Both the blank name and the recipe are wrong, and the name is reported.
         r.name = "   ";
         r.recipe = "LoRA";
       },
       "Experiment name and base model are required"},
      {[](auto& r) { r.base_model = ""; }, "Experiment name and base model are required"},
      {[](auto& r) {
         // The recipe is reported before the target profile, which is wrong as well.
         r.recipe = "LORA";
         r.target_profile = "workstation";
       },
       "Recipe must be lora or qlora"},
      {[](auto& r) { r.recipe = " lora"; }, "Recipe must be lora or qlora"},
      {[](auto& r) { r.target_profile = "DGX"; }, "Target profile must be portable or dgx"},
      {[](auto& r) {
         // Broken parameters are reported before the empty runner command.
         r.parameters_json = "{";
         r.runner_command = "";
       },
       "Invalid training parameters JSON: EOF while parsing an object at line 1 column 1"},
      {[](auto& r) { r.parameters_json = "[]"; }, "Training parameters must be a JSON object"},
      {[](auto& r) { r.parameters_json = R"({"seed": 1})"; },
       "Training parameter epochs must be numeric"},
      {[](auto& r) { r.runner_command = " \t "; }, "Runner command is required"},
      {[](auto& r) { r.snapshot_id = "dataset-missing"; }, "Query returned no rows"},
      {[](auto& r) { r.snapshot_id = " dataset-ok"; }, "Query returned no rows"},
      {[](auto& r) { r.snapshot_id = "dataset-draft"; },
       "Training experiments require an approved dataset release"},
  };
  for (const auto& c : cases) {
    // Starts from a fresh valid request in each round, so one row's edit cannot carry over into
    // the next.
    auto request = experiment_request();
    c.edit(request);
    auto created = create_training_experiment(db(), request);
    ASSERT_FALSE(created) << c.expected;
    EXPECT_EQ(created.error(), c.expected);
  }
  EXPECT_EQ(count("training_experiments"), 0);
  EXPECT_EQ(count("training_experiment_events"), 0);

  // The other accepted recipe and profile, which shows that the refusals above are not caused by a
  // fixed pair.
  auto qlora_dgx = experiment_request();
  qlora_dgx.recipe = "qlora";
  qlora_dgx.target_profile = "dgx";
  EXPECT_TRUE(create_training_experiment(db(), qlora_dgx));
}

// Ranges include both ends, and the messages write the bounds as plain decimals: the lower bound
// of learning_rate must read 0.0000001, where default C++ stream output would give 1e-07.
TEST(TrainingParameters, RangesAsPlainDecimalsInTheirOrder) {
  const std::string valid = std::string(testing::kValidParameters);
  // Replaces or adds one key in a valid document, so a failure can come from that key alone. The
  // value is parsed as JSON, which lets a row set a string, null or an array, and so it must be
  // valid JSON text itself.
  const auto with = [&](const std::string& key, const std::string& value) {
    auto doc = parse_json_document(valid);
    auto patch = parse_json_document(value);
    (*doc)[key] = *patch;
    return *doc;
  };
  struct Case {
    std::string key;
    std::string value;
    std::string expected;  // "" when it passes
  };
  // Most rows stand on a bound or just past it: seed 4294967295 passes and 4294967296 fails.
  // Epochs of 1.5 pass, since the check is for a number in range and not for a whole one. The
  // unknown key warmup_steps passes with a string value, because keys outside the known set are
  // not checked.
  const Case cases[] = {
      {"learning_rate", "0.0000001", ""},
      {"learning_rate", "1e-7", ""},
      {"learning_rate", "0.00000009",
       "Training parameter learning_rate must be between 0.0000001 and 1"},
      {"learning_rate", "1.0000001",
       "Training parameter learning_rate must be between 0.0000001 and 1"},
      {"seed", "4294967295", ""},
      {"seed", "0", ""},
      {"seed", "4294967296", "Training parameter seed must be between 0 and 4294967295"},
      {"seed", "-1", "Training parameter seed must be between 0 and 4294967295"},
      {"epochs", "1.5", ""},
      {"epochs", "20", ""},
      {"epochs", "0.999", "Training parameter epochs must be between 1 and 20"},
      {"epochs", "21", "Training parameter epochs must be between 1 and 20"},
      {"lora_rank", "\"16\"", "Training parameter lora_rank must be numeric"},
      {"lora_rank", "1025", "Training parameter lora_rank must be between 1 and 1024"},
      {"lora_alpha", "4097", "Training parameter lora_alpha must be between 1 and 4096"},
      {"lora_alpha", "null", "Training parameter lora_alpha must be numeric"},
      {"batch_size", "true", "Training parameter batch_size must be numeric"},
      {"batch_size", "0", "Training parameter batch_size must be between 1 and 1024"},
      {"context_length", "255",
       "Training parameter context_length must be between 256 and 1000000"},
      {"context_length", "1000001",
       "Training parameter context_length must be between 256 and 1000000"},
      {"context_length", "[4096]", "Training parameter context_length must be numeric"},
      {"warmup_steps", "\"any\"", ""},
  };
  for (const auto& c : cases) {
    auto checked = validate_training_parameters(with(c.key, c.value));
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.key << "=" << c.value << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.key << "=" << c.value;
      EXPECT_EQ(checked.error(), c.expected);
    }
  }

  // A missing key is reported only after the keys before it passed.
  auto missing_last = parse_json_document(
      R"({"seed":1,"epochs":1,"learning_rate":0.1,"lora_rank":1,"lora_alpha":1,"batch_size":1})");
  EXPECT_EQ(validate_training_parameters(*missing_last).error(),
            "Training parameter context_length must be numeric");
  // Seed and epochs are both out of range and the other keys are missing, yet one error comes
  // back: the check stops at the first failure, and seed is looked at first.
  auto two_wrong = parse_json_document(R"({"seed":-1,"epochs":99})");
  EXPECT_EQ(validate_training_parameters(*two_wrong).error(),
            "Training parameter seed must be between 0 and 4294967295");
}

TEST_F(TrainingExperiments, ParametersWithAnExtraKeyAreStoredByteForByte) {
  seed_release("dataset-ok");
  auto request = experiment_request();
  // The uneven spaces, the 1e-4 and the extra scheduler object would not all survive parsing and
  // rewriting. Their return unchanged shows that the checked text itself is stored.
  request.parameters_json =
      "{ \"seed\": 7, \"epochs\": 1.5, \"learning_rate\": 1e-4, \"lora_rank\": 8, \"lora_alpha\": "
      "16, \"batch_size\": 2, \"context_length\": 256, \"scheduler\" : {\"kind\": \"cosine\"} }";
  auto created = create_training_experiment(db(), request);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->parameters_json, request.parameters_json);
}

// Tries all 36 pairs of stored and requested status. Staying in the same status is allowed
// throughout. Cancelled leads nowhere else, completed can only be repeated, and failed can go back
// to running.
TEST_F(TrainingExperiments, FollowsTheWholeTransitionMatrix) {
  seed_release("dataset-ok");
  // The order of these names gives the matrix its meaning: allowed[4][2] is failed to running,
  // which is true, while allowed[0][2] is planned to running, which is false because packaging
  // comes first.
  constexpr std::array<const char*, 6> statuses = {"planned",   "packaged", "running",
                                                   "completed", "failed",   "cancelled"};
  // rows: stored status; columns: requested status
  constexpr bool allowed[6][6] = {
      {true, true, false, false, false, true},  {false, true, true, true, true, true},
      {false, false, true, true, true, true},   {false, false, false, true, false, false},
      {false, false, true, false, true, false}, {false, false, false, false, false, true},
  };
  int index = 0;
  for (std::size_t from = 0; from < statuses.size(); ++from) {
    for (std::size_t to = 0; to < statuses.size(); ++to) {
      // Each pair gets its own experiment, so an earlier move cannot change the status that a
      // later one starts from, and its events can be counted alone.
      const std::string id = "experiment-matrix-" + std::to_string(index++);
      seed_experiment(id, "dataset-ok", statuses[from]);
      // A move to completed needs a result, and the seeded experiments have none. Without one
      // here, the allowed moves into completed would fail for that reason and not follow the
      // matrix.
      const std::optional<std::string> result = std::string(statuses[to]) == "completed"
                                                    ? std::optional<std::string>(R"({"loss":0.4})")
                                                    : std::nullopt;
      auto moved = update_training_experiment(db(), id, {statuses[to], result, "note"});
      const std::string label = std::string(statuses[from]) + " -> " + statuses[to];
      // The rule function and the store are held to the same table, so a change in one without the
      // other fails here.
      EXPECT_EQ(experiment_transition_allowed(statuses[from], statuses[to]), allowed[from][to])
          << label;
      if (allowed[from][to]) {
        ASSERT_TRUE(moved) << label << ": " << moved.error();
        EXPECT_EQ(moved->status, statuses[to]);
        // An allowed move writes exactly one event, even when the status stays the same; the
        // refused branch below expects none.
        EXPECT_EQ(count("training_experiment_events", "experiment_id = '" + id + "'"), 1) << label;
      } else {
        ASSERT_FALSE(moved) << label;
        EXPECT_EQ(moved.error(), std::string("Invalid experiment transition: ") + statuses[from] +
                                     " to " + statuses[to]);
        EXPECT_EQ(count("training_experiment_events", "experiment_id = '" + id + "'"), 0) << label;
      }
    }
  }
}

// The refusals all use one experiment. As none of them may change it, it is still running when the
// next row is tried, and the final move to completed starts from there.
TEST_F(TrainingExperiments, StatusUpdateChecksAndTheCompletedRule) {
  seed_release("dataset-ok");
  seed_experiment("experiment-run", "dataset-ok", "running");

  struct Case {
    UpdateTrainingExperimentRequest request;
    std::string expected;
  };
  // The first row has both an unknown status and a broken result, and the status is reported, so
  // it is checked before the JSON. A result must be an object even when the new status is failed.
  const Case cases[] = {
      {{"Running", "{", {}}, "Unsupported experiment status: Running"},
      {{"done", {}, {}}, "Unsupported experiment status: done"},
      {{"failed", "{\"a\":", {}},
       "Invalid experiment result JSON: EOF while parsing a value at line 1 column 5"},
      {{"failed", "[1]", {}}, "Experiment result JSON must be an object"},
      {{"failed", "\"text\"", {}}, "Experiment result JSON must be an object"},
      {{"completed", {}, {}}, "Completed experiments require imported result metadata"},
      {{"planned", {}, {}}, "Invalid experiment transition: running to planned"},
  };
  for (const auto& c : cases) {
    auto moved = update_training_experiment(db(), "experiment-run", c.request);
    ASSERT_FALSE(moved) << c.expected;
    EXPECT_EQ(moved.error(), c.expected);
  }
  // The status is valid here, so the unknown id is what fails, with the database's own text.
  auto missing = update_training_experiment(db(), "experiment-none", {"running", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(count("training_experiment_events"), 0);

  // A stored result satisfies the rule and stays when the request brings none.
  exec("UPDATE training_experiments SET result_json = '{\"eval_loss\":0.3}'");
  // The completed rule looks at the stored result as well as the request, so an empty request
  // passes once a result has been imported.
  auto completed = update_training_experiment(db(), "experiment-run", {"completed", {}, {}});
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(completed->result_json, "{\"eval_loss\":0.3}");
  // A new result replaces it, as sent.
  auto replaced =
      update_training_experiment(db(), "experiment-run", {"completed", "{ \"x\": 1 }", "n"});
  // Completed to completed is an allowed move, and that is the way a stored result gets replaced.
  // The new text keeps its spaces.
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->result_json, "{ \"x\": 1 }");

  // Events come newest first, so index 1 is the first completion. Its data_json is null although a
  // result was stored by then: an event records what the request brought, not what the experiment
  // holds.
  auto events = list_training_experiment_events(db(), "experiment-run");
  ASSERT_TRUE(events && events->size() == 2u);
  EXPECT_EQ((*events)[0].event_type, "status_updated");
  EXPECT_EQ((*events)[0].status, "completed");
  EXPECT_EQ((*events)[0].notes, "n");
  EXPECT_EQ((*events)[0].data_json, "{ \"x\": 1 }");
  EXPECT_FALSE((*events)[1].notes);
  EXPECT_FALSE((*events)[1].data_json);
}

// The first update is the retry from failed to running, the second repeats running. Both are
// logged, so a repeated status is not dropped as a no-op.
TEST_F(TrainingExperiments, FailedRetriesAndSameStatusAddsAnEvent) {
  seed_release("dataset-ok");
  seed_experiment("experiment-f", "dataset-ok", "failed");
  ASSERT_TRUE(update_training_experiment(db(), "experiment-f", {"running", {}, {}}));
  ASSERT_TRUE(update_training_experiment(db(), "experiment-f", {"running", {}, {}}));
  EXPECT_EQ(count("training_experiment_events"), 2);
}

// Of 250 events the newest 200 are returned, so the last one is number 250 - 200 + 1 = 51. The
// limit is fixed, as the call takes none.
TEST_F(TrainingExperiments, EventsAnswerTheNewest200NewestFirst) {
  seed_release("dataset-ok");
  seed_experiment("experiment-log", "dataset-ok");
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
          INSERT INTO training_experiment_events (experiment_id, event_type, notes)
          SELECT 'experiment-log', 'status_updated', 'event ' || i FROM n)");
  auto events = list_training_experiment_events(db(), "experiment-log");
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 200u);
  EXPECT_EQ(events->front().notes, "event 250");
  EXPECT_EQ(events->back().notes, "event 51");

  // An experiment that does not exist has an empty log and is not an error here, unlike in the
  // update call.
  auto none = list_training_experiment_events(db(), "experiment-none");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TrainingExperiments, ListLimits) {
  seed_release("dataset-ok");
  // Rows go straight into the table, so the '{}' parameters are accepted: the range checks belong
  // to the create call, not to the table. Status and target profile are left to the column
  // defaults.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205)
          INSERT INTO training_experiments (experiment_id, snapshot_id, name, base_model, recipe,
            parameters_json, runner_command)
          SELECT 'experiment-' || i, 'dataset-ok', 'n', 'm', 'lora', '{}', 'r' FROM n)");
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // An absent limit means 50, and others are held between 1 and 200: 0 and -1 become 1, 201 and
  // 1000 become 200. The newest row leads in all cases.
  for (const Case& c :
       {Case{std::nullopt, 50}, Case{0, 1}, Case{-1, 1}, Case{201, 200}, Case{1000, 200}}) {
    auto listed = list_training_experiments(db(), c.limit);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), c.rows);
    EXPECT_EQ(listed->front().experiment_id, "experiment-205");
  }
}

// Covers both writers of the log. With event inserts refused, a create must leave no experiment,
// and an update must leave the old status and result in place.
TEST_F(TrainingExperiments, AnExperimentAndItsEventAreWrittenTogether) {
  seed_release("dataset-ok");
  seed_experiment("experiment-held", "dataset-ok", "packaged");
  refuse_inserts_into("training_experiment_events");

  auto created = create_training_experiment(db(), experiment_request());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "insert refused");
  // The one row is the seeded experiment; the refused create has added none.
  EXPECT_EQ(count("training_experiments"), 1);

  // Packaged to completed with a result is a valid move, so the refused event is the only thing
  // that can stop it.
  auto moved =
      update_training_experiment(db(), "experiment-held", {"completed", R"({"loss":1})", {}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "insert refused");
  // In SQL, joining text with NULL gives NULL. IFNULL turns the missing result into 'none' so that
  // the status stays visible in the answer.
  EXPECT_EQ(text_of("SELECT status || '/' || IFNULL(result_json, 'none') FROM "
                    "training_experiments WHERE experiment_id = 'experiment-held'"),
            "packaged/none");
}

// The runner command is free text supplied by the user. It must pass through create, packaging and
// status changes as data, without reaching a shell.
TEST_F(TrainingExperiments, TheRunnerCommandIsOnlyStoredNeverRun) {
  seed_release("dataset-ok");
  const auto marker = folder() / "runner-ran";
  auto request = experiment_request();
  // The command would create the marker file if run directly, through a nested shell, or by a
  // shell's command substitution, so any of these would be noticed.
  request.runner_command = "touch " + marker.string() + " ; sh -c 'touch " + marker.string() +
                           "' $(touch " + marker.string() + ")";
  auto created = create_training_experiment(db(), request);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->runner_command, request.runner_command);

  // Packaging comes before the updates because planned may not move to running directly; it also
  // sets the status to packaged.
  auto packaged = prepare_training_package(db(), created->experiment_id);
  ASSERT_TRUE(packaged) << packaged.error();
  // The launch command is the stored text with the config option appended. It is built as a string
  // for the user to start.
  EXPECT_EQ(packaged->launch_command, request.runner_command + " --config training-config.json");
  // Goes through a run, a failure and a retry, since a status change to running is where a launch
  // would be most likely.
  for (const char* status : {"running", "failed", "running"}) {
    ASSERT_TRUE(update_training_experiment(db(), created->experiment_id, {status, {}, {}}));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Trimming follows Unicode white space, not just ASCII. It removes whole characters at both ends
// and leaves white space inside the text alone.
TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  // The no-break and ideographic spaces take several bytes in UTF-8 and must go as a whole. The
  // accented letters also begin with a non-ASCII byte but must stay, so a check on single bytes
  // would not do. Text made up entirely of white space, such as the line and paragraph separators,
  // trims to an empty string.
  const Case cases[] = {
      {"  name\t\n", "name"},
      {"\u00a0\u3000name\u2003", "name"},
      {"in \u00a0 side", "in \u00a0 side"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
      {" \u200b ", "\u200b"},  // a zero-width space is not white space
      {"\u2028\u2029", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace qm
