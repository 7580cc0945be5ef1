// The training package against golden files that hold every byte (tests/fixtures/training/
// package): the JSONL of each split, the manifest with its checksums and the configuration, built
// from a release and an experiment seeded into a real capsule; and the refusal texts, each of
// which leaves the experiment and its log as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/hashing.h"
#include "support/temp_dir.h"
#include "training/json_document.h"
#include "training/training_experiments.h"
#include "training/training_package.h"
#include "training_fixture.h"

namespace qm {
namespace {

using testing::kPassingReport;
using testing::kValidParameters;

// Builds training packages from rows seeded into a capsule and compares them with stored files,
// then checks that failed builds change nothing. seed_golden writes a release and its experiment
// through a connection of its own, prepare_training_package works on the lent db(), and text_of
// and count look at the tables afterwards. The manifest's creation time is read from the clock, so
// with_golden_time has to replace it before two manifests can be compared. The steps that need no
// database, render_split_jsonl, package_documents and package_launch_command, are also called
// directly.
const std::filesystem::path kGolden = std::filesystem::path(QM_FIXTURES_DIR) / "training/package";
constexpr const char* kExperimentId = "experiment-0b7e4c1a-5d2f-4e8b-9a61-3c0f2d9e7b15";
constexpr const char* kSnapshotId = "dataset-6f1d2a3b-8c4e-4f5a-b7d9-0e1f2a3b4c5d";
// with_golden_time writes this over the real time, and the test that calls package_documents
// passes it in as the time, so both routes are held to the same golden manifest.
constexpr const char* kGoldenTime = "2026-07-10T12:00:00.123+00:00";

std::string golden(const char* name) {
  return testing::read_file(kGolden / name);
}

class TrainingPackageTest : public testing::TrainingCapsule {
 protected:
  // The golden release and experiment, seeded as the stores would have left them.
  void seed_golden(std::string_view release_status = "approved",
                   std::string_view experiment_status = "planned") {
    // One string serves as both the stored text and the input of the hash, so content_hash matches
    // dataset_json whatever the golden file holds.
    const std::string dataset = golden("dataset-snapshot.json");
    auto db = open_capsule_db(path());
    ASSERT_TRUE(db) << db.error();
    auto release = db->prepare(
        "INSERT INTO training_dataset_snapshots (snapshot_id, content_hash, dataset_json, "
        "report_json, train_count, eval_count, excluded_count, status) "
        "VALUES (?1, ?2, ?3, ?4, 2, 1, 1, ?5)");
    ASSERT_TRUE(release) << release.error();
    ASSERT_TRUE(release->bind_all(std::vector<sql::Param>{kSnapshotId, sha256_hex(dataset), dataset,
                                                          golden("dataset-report.json"),
                                                          std::string(release_status)}));
    ASSERT_TRUE(release->run());
    // The blanks around the runner command matter: the launch command must lose them, and the
    // documents must still equal the golden files that the test with a trailing tab also uses.
    auto experiment = db->prepare(
        "INSERT INTO training_experiments (experiment_id, snapshot_id, name, base_model, "
        "base_model_digest, recipe, parameters_json, target_profile, output_dir, "
        "runner_command, status) VALUES (?1, ?2, 'Golden', 'llama3:8b', 'sha256:feed', "
        "'qlora', ?3, 'dgx', '/srv/out', '  python -m trainer  ', ?4)");
    ASSERT_TRUE(experiment) << experiment.error();
    ASSERT_TRUE(experiment->bind_all(std::vector<sql::Param>{
        kExperimentId, kSnapshotId, golden("parameters.json"), std::string(experiment_status)}));
    ASSERT_TRUE(experiment->run());
  }

  std::string experiment_column(const char* column) const {
    // The column name is joined into the SQL because a bound parameter can stand for a value but
    // not for a name. text_of turns a NULL or a failed query into a marked text, so either one
    // fails a comparison with a real value.
    return text_of(std::string("SELECT ") + column +
                   " FROM training_experiments WHERE experiment_id = '" + kExperimentId + "'");
  }
};

// The manifest with its one clock-read value put back to the golden time.
std::string with_golden_time(const std::string& manifest) {
  // The fraction may be absent or have three, six or nine digits, and the offset must be written
  // +00:00 rather than Z. Other spellings do not match, and the function then returns a marker
  // text that cannot equal the golden manifest.
  static const std::regex created_at(
      R"re("created_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")re");
  std::smatch match;
  if (!std::regex_search(manifest, match, created_at)) return "<no created_at in RFC 3339>";
  return std::string(match.prefix()) + "\"created_at\": \"" + kGoldenTime + "\"" +
         std::string(match.suffix());
}

TEST_F(TrainingPackageTest, MatchesTheGoldenFilesByteForByte) {
  seed_golden();
  auto package = prepare_training_package(db(), kExperimentId);
  ASSERT_TRUE(package) << package.error();

  EXPECT_EQ(package->train_jsonl, golden("train.jsonl"));
  EXPECT_EQ(package->eval_jsonl, golden("eval.jsonl"));
  EXPECT_EQ(package->config_json, golden("training-config.json"));
  EXPECT_EQ(with_golden_time(package->manifest_json), golden("manifest.json"));
  EXPECT_EQ(package->dataset_json, golden("dataset-snapshot.json"));
  EXPECT_EQ(package->report_json, golden("dataset-report.json"));
  EXPECT_EQ(package->launch_command, "python -m trainer --config training-config.json");

  // The golden manifest's checksums are those of the golden files' bytes.
  const std::string manifest = golden("manifest.json");
  for (const char* file :
       {"train.jsonl", "eval.jsonl", "dataset-report.json", "dataset-snapshot.json"}) {
    EXPECT_NE(manifest.find(sha256_hex(golden(file))), std::string::npos) << file;
  }
  auto parsed = parse_json_document(package->manifest_json);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE((*parsed)["dataset"].contains("checksums"));
  EXPECT_FALSE(parsed->contains("checksums"));

  // The experiment is read back packaged, with the manifest stored and one event holding it.
  EXPECT_EQ(package->experiment.status, "packaged");
  // The row must hold the very text that was returned. Rendering the manifest a second time for
  // the database could pick up a later clock value and differ from the package.
  EXPECT_EQ(package->experiment.manifest_json, package->manifest_json);
  auto events = list_training_experiment_events(db(), kExperimentId);
  ASSERT_TRUE(events && events->size() == 1u);
  EXPECT_EQ((*events)[0].event_type, "package_prepared");
  EXPECT_EQ((*events)[0].status, "packaged");
  EXPECT_EQ((*events)[0].notes, "Portable training package prepared");
  EXPECT_EQ((*events)[0].data_json, package->manifest_json);
}

TEST_F(TrainingPackageTest, TheDocumentsAloneMatchTheGoldenWithTheGivenTime) {
  auto splits = render_split_jsonl(golden("dataset-snapshot.json"));
  auto parameters = parse_json_document(golden("parameters.json"));
  ASSERT_TRUE(splits && parameters);
  // Filled by hand in place of the rows. The name is left unset although seed_golden stores
  // Golden, and both tests expect the same golden files, so neither document may depend on the
  // name.
  PackageSources sources;
  sources.experiment.experiment_id = kExperimentId;
  sources.experiment.snapshot_id = kSnapshotId;
  sources.experiment.base_model = "llama3:8b";
  sources.experiment.base_model_digest = "sha256:feed";
  sources.experiment.recipe = "qlora";
  sources.experiment.target_profile = "dgx";
  sources.experiment.output_dir = "/srv/out";
  sources.experiment.runner_command = "python -m trainer\t";
  sources.parameters = *parameters;
  sources.release_content_hash = sha256_hex(golden("dataset-snapshot.json"));
  sources.release_report_json = golden("dataset-report.json");
  sources.splits = *splits;
  const PackageDocuments documents = package_documents(sources, kGoldenTime);
  EXPECT_EQ(documents.manifest_json, golden("manifest.json"));
  EXPECT_EQ(documents.config_json, golden("training-config.json"));

  // Absent digest and output folder are written as null.
  sources.experiment.base_model_digest.reset();
  sources.experiment.output_dir.reset();
  auto config = parse_json_document(package_documents(sources, kGoldenTime).config_json);
  ASSERT_TRUE(config);
  EXPECT_TRUE((*config)["base_model_digest"].is_null());
  EXPECT_TRUE((*config)["output_dir"].is_null());
}

TEST(RenderSplitJsonl, SelectsExactSplitsAndNeedsTheThreeTexts) {
  // The line for a candidate whose three texts are empty: an empty text counts as present.
  // Metadata members the candidate lacks are written as null rather than dropped, the members of
  // each object stand in alphabetical order, and the line feed belongs to the line.
  const std::string empty_line =
      "{\"messages\":[{\"content\":\"\",\"role\":\"system\"},{\"content\":\"\",\"role\":\"user\"},"
      "{\"content\":\"\",\"role\":\"assistant\"}],\"metadata\":{\"id\":null,\"integrity\":null,"
      "\"provenance\":null,\"quality\":null,\"source\":null,\"source_id\":null,\"tags\":null,"
      "\"title\":null}}\n";
  struct Case {
    std::string dataset;
    std::string train;  // the train file, or the failure text
    std::string eval;
    bool ok;
  };
  // Split names match by exact case, so Train selects nothing. system is checked before prompt:
  // with prompt 1 and no system, it is system that is reported. Where an eval candidate lacks
  // prompt and a later train candidate lacks system, the system error shows that train was
  // rendered first. Columns count from 1: in the text ending in tru}, the brace that breaks off
  // the word true is character 44.
  const Case cases[] = {
      {R"({"candidates":[{"split":"excluded","system":"s","prompt":"p","response":"r"}]})", "", "",
       true},
      {R"({"candidates":[]})", "", "", true},
      // unselected elements are never inspected
      {R"({"candidates":[{"split":"Train"},{"split":"eval","system":"","prompt":"","response":""}]})",
       "", empty_line, true},
      {R"({"candidates":[1,"x",null,[],{"split":"eval","system":"","prompt":"","response":""}]})",
       "", empty_line, true},
      // a repeated member keeps its last value, a repeated candidates array replaces the first
      {R"({"candidates":[{"split":"train","system":"","prompt":"","response":"","split":"eval"}]})",
       "", empty_line, true},
      {R"({"candidates":[{"split":"train"}],"candidates":[{"split":"eval","system":"","prompt":"","response":""}]})",
       "", empty_line, true},
      {R"({"candidates":[{"split":"eval","system":"s","prompt":"p"}]})",
       "Dataset candidate is missing response", "", false},
      {R"({"candidates":[{"split":"eval","prompt":1,"response":"r"}]})",
       "Dataset candidate is missing system", "", false},
      {R"({"candidates":[{"split":"eval","system":"s","prompt":null,"response":"r"}]})",
       "Dataset candidate is missing prompt", "", false},
      // the train file is rendered first, so its failure wins over an earlier eval one
      {R"({"candidates":[{"split":"eval","system":"s"},{"split":"train","prompt":"p"}]})",
       "Dataset candidate is missing system", "", false},
      // and the whole text must parse before any candidate counts
      {R"({"candidates":[{"split":"train"}], "x": tru})",
       "Stored dataset snapshot is invalid: expected ident at line 1 column 44", "", false},
      {R"({"items":[]})", "Stored dataset snapshot has no candidates array", "", false},
      {R"({"candidates":{}})", "Stored dataset snapshot has no candidates array", "", false},
      {R"({"candidates":[],"candidates":7})", "Stored dataset snapshot has no candidates array", "",
       false},
      {R"([{"candidates":[]}])", "Stored dataset snapshot has no candidates array", "", false},
      {"", "Stored dataset snapshot is invalid: EOF while parsing a value at line 1 column 0", "",
       false},
  };
  for (const auto& c : cases) {
    auto rendered = render_split_jsonl(c.dataset);
    if (c.ok) {
      ASSERT_TRUE(rendered) << c.dataset << ": " << rendered.error();
      EXPECT_EQ(rendered->train, c.train) << c.dataset;
      EXPECT_EQ(rendered->eval, c.eval) << c.dataset;
    } else {
      ASSERT_FALSE(rendered) << c.dataset;
      EXPECT_EQ(rendered.error(), c.train);
    }
  }

  // Nesting past the reader's limit anywhere in the text is refused, not walked.
  const std::string deep = R"({"candidates":[],"notes":)" + std::string(200'000, '[');
  // The text before the brackets is 25 characters long, so column 152 is the 127th bracket.
  // Together with the outer object that opens level 128, where the reader stops; the remaining
  // brackets are not reached.
  auto refused = render_split_jsonl(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Stored dataset snapshot is invalid: recursion limit exceeded at line 1 column 152");
}

TEST_F(TrainingPackageTest, AllExcludedGivesEmptyFilesWithTheEmptyHash) {
  // Hashing no bytes still gives a full digest, so the manifest carries that digest for an empty
  // file, not null or an empty text.
  const std::string empty_hash = sha256_hex(std::string_view());
  seed_release("dataset-excluded", "approved",
               R"({"candidates":[{"split":"excluded","system":"s","prompt":"p","response":"r"}]})");
  seed_experiment("experiment-excluded", "dataset-excluded");
  auto package = prepare_training_package(db(), "experiment-excluded");
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->train_jsonl, "");
  EXPECT_EQ(package->eval_jsonl, "");
  auto manifest = parse_json_document(package->manifest_json);
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["dataset"]["checksums"]["train_sha256"], empty_hash);
  EXPECT_EQ((*manifest)["dataset"]["checksums"]["eval_sha256"], empty_hash);
}

TEST_F(TrainingPackageTest, RefusalsWriteNothing) {
  const std::string good_dataset =
      R"({"candidates":[{"split":"train","system":"s","prompt":"p","response":"r"}]})";
  struct Case {
    const char* release_status;
    std::string dataset;
    std::string parameters;
    std::string expected;
  };
  // Each row breaks one thing and leaves the rest valid, so the text names the check that stopped
  // the build. With just seed given, seed passes and epochs is the first parameter found missing.
  // The columns in the two unfinished texts, 8 and 15, are their lengths, as the reader ran to the
  // end.
  const Case cases[] = {
      {"draft", good_dataset, std::string(kValidParameters),
       "The dataset release is no longer approved"},
      {"superseded", good_dataset, std::string(kValidParameters),
       "The dataset release is no longer approved"},
      {"approved", good_dataset, "{\"seed\":",
       "Stored training parameters are invalid: EOF while parsing a value at line 1 column 8"},
      {"approved", good_dataset, R"({"seed":1})", "Training parameter epochs must be numeric"},
      {"approved", "{\"candidates\":[", std::string(kValidParameters),
       "Stored dataset snapshot is invalid: EOF while parsing a list at line 1 column 15"},
      {"approved", R"({"examples":[]})", std::string(kValidParameters),
       "Stored dataset snapshot has no candidates array"},
      // the train file renders, then the eval candidate without a response fails the whole package
      {"approved",
       R"({"candidates":[{"split":"train","system":"s","prompt":"p","response":"r"},)"
       R"({"split":"eval","system":"s","prompt":"p"}]})",
       std::string(kValidParameters), "Dataset candidate is missing response"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The cases share one capsule, so each needs its own ids. Both names of a case carry the same
    // number because index is raised after the second has used it.
    const std::string snapshot = "dataset-refusal-" + std::to_string(index);
    const std::string experiment = "experiment-refusal-" + std::to_string(index++);
    seed_release(snapshot, c.release_status, c.dataset);
    // Seeded as running rather than the default planned, so that both a move to packaged and a
    // reset to the default would show in the check below.
    seed_experiment(experiment, snapshot, "running", c.parameters);
    auto package = prepare_training_package(db(), experiment);
    ASSERT_FALSE(package) << c.expected;
    EXPECT_EQ(package.error(), c.expected);
    // In SQL, joining text with NULL gives NULL, so IFNULL is needed to keep the status visible
    // when no manifest is stored.
    EXPECT_EQ(text_of("SELECT status || '/' || IFNULL(manifest_json, 'none') FROM "
                      "training_experiments WHERE experiment_id = '" +
                      experiment + "'"),
              "running/none");
  }
  // Covers the whole loop at once, as its rows stay in the same database. count returns -1 when
  // its query fails, so a broken query cannot pass for an empty log.
  EXPECT_EQ(count("training_experiment_events"), 0);

  auto missing = prepare_training_package(db(), "experiment-none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(TrainingPackageTest, PackagesFromAnyStatusAndTheRulesApplyAfterwards) {
  seed_golden("approved", "completed");
  exec("UPDATE training_experiments SET result_json = '{\"loss\":0.2}'");
  auto package = prepare_training_package(db(), kExperimentId);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->experiment.status, "packaged");
  EXPECT_EQ(package->experiment.result_json, "{\"loss\":0.2}");
  auto running = update_training_experiment(db(), kExperimentId, {"running", {}, {}});
  ASSERT_TRUE(running) << running.error();

  // A second call rebuilds the same files; only the manifest's time may differ.
  auto again = prepare_training_package(db(), kExperimentId);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->train_jsonl, package->train_jsonl);
  EXPECT_EQ(with_golden_time(again->manifest_json), with_golden_time(package->manifest_json));
  // The row keeps the latest manifest while the log gains one event per package, hence two. The
  // filter on event_type keeps the move to running from affecting the number.
  EXPECT_EQ(experiment_column("manifest_json"), again->manifest_json);
  EXPECT_EQ(count("training_experiment_events", "event_type = 'package_prepared'"), 2);

  // Withdrawing the release blocks every later call.
  exec("UPDATE training_dataset_snapshots SET status = 'draft'");
  // Approval is looked up again on each call, so having been packaged twice already gives the
  // experiment no exemption.
  auto blocked = prepare_training_package(db(), kExperimentId);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "The dataset release is no longer approved");
}

TEST_F(TrainingPackageTest, TheStatusAndItsEventAreWrittenTogether) {
  seed_golden("approved", "running");
  // RAISE(ABORT) undoes the failing insert alone and leaves earlier statements of an open
  // transaction in place. If the status is written before the event, the old values can return
  // only through a rollback by prepare_training_package. Seeding writes no events, so the trigger
  // would not hinder it.
  refuse_inserts_into("training_experiment_events");
  auto package = prepare_training_package(db(), kExperimentId);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error(), "insert refused");
  EXPECT_EQ(experiment_column("status"), "running");
  EXPECT_EQ(experiment_column("manifest_json"), "<null>");
}

TEST(PackageLaunchCommand, TrimsTheRunnerThenNamesTheConfiguration) {
  // Blank space goes from both ends, the blanks inside the command stay, and the option comes
  // after the runner's own arguments.
  EXPECT_EQ(package_launch_command("train.sh   "), "train.sh --config training-config.json");
  EXPECT_EQ(package_launch_command("\n  train.sh --epochs 1\t"),
            "train.sh --epochs 1 --config training-config.json");
}

}  // namespace
}  // namespace qm
