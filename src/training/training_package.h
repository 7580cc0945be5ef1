#pragma once
// The portable training package: everything an outside trainer needs, built as texts from a
// stored experiment and its approved release. Nothing is written to disk and nothing is run:
// the page saves the texts, and the launch command is handed back for the user to run.
//
// Byte forms: the manifest and the training configuration are pretty-printed (two-space indent,
// keys sorted at every level, no trailing newline); a JSONL line is compact with sorted keys;
// numbers keep the JSON reader's kind (integers as integers, other numbers in their shortest
// form such as "0.0002", "1e-7", "1.0"); text outside ASCII stays UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/sqlite.h"
#include "training/training_records.h"

namespace qm {

// The package's fixed file names.
inline constexpr std::string_view kPackageDatasetFile = "dataset-snapshot.json";
inline constexpr std::string_view kPackageReportFile = "dataset-report.json";
inline constexpr std::string_view kPackageTrainFile = "train.jsonl";
inline constexpr std::string_view kPackageEvalFile = "eval.jsonl";
inline constexpr std::string_view kPackageConfigFile = "training-config.json";

// The two JSONL files of a stored dataset text, read in one pass without building the whole
// document: the candidates whose `split` is exactly "train" or "eval", in stored order, one line
// each ended by "\n" (the empty text for a split that selects none). The failures, in the order
// a train-then-eval rendering meets them: "Stored dataset snapshot is invalid: {reader's
// message}", "Stored dataset snapshot has no candidates array", then "Dataset candidate is
// missing {system|prompt|response}" for the train file, then for the eval file.
struct SplitJsonl {
  std::string train;
  std::string eval;
};
Result<SplitJsonl> render_split_jsonl(std::string_view dataset_json);

// What the package is made of, read from the database by `prepare_training_package`.
struct PackageSources {
  TrainingExperiment experiment;
  nlohmann::json parameters;  // the experiment's parameters, parsed
  std::string release_content_hash;
  std::string release_report_json;
  SplitJsonl splits;
};

struct PackageDocuments {
  std::string manifest_json;
  std::string config_json;
  std::string launch_command;
};

// The runner command trimmed, then " --config training-config.json".
std::string package_launch_command(std::string_view runner_command);

// The manifest and configuration texts; `created_at` is the manifest's time as given.
PackageDocuments package_documents(const PackageSources& sources, std::string_view created_at);

// Builds the package of the experiment, then sets it `packaged` with the new manifest and logs
// its `package_prepared` event in one transaction. Any earlier failure writes nothing.
Result<TrainingPackage> prepare_training_package(const sql::Connection& db,
                                                 const std::string& experiment_id);

}  // namespace qm
