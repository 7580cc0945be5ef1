#include "training/training_package.h"

#include <array>
#include <utility>

#include "json/json_write.h"
#include "platform/hashing.h"
#include "platform/time_text.h"
#include "records/record.h"
#include "training/json_document.h"
#include "training/training_experiments.h"
#include "training/training_parameters.h"
#include "training/training_store.h"

namespace qm {
namespace {

constexpr std::string_view kManifestSchema = "quillnote.training_package.v1";

// The candidate members copied into a line's metadata, in ascending byte order.
constexpr std::array<std::string_view, 8> kMetadataKeys = {
    "id", "integrity", "provenance", "quality", "source", "source_id", "tags", "title"};

// The three texts of a chat example, in message order, with their roles.
struct MessageField {
  std::string_view field;
  std::string_view role;
};
constexpr std::array<MessageField, 3> kMessageFields = {
    {{"system", "system"}, {"prompt", "user"}, {"response", "assistant"}}};

bool selected(const nlohmann::json& candidate, std::string_view split) {
  if (!candidate.is_object()) return false;
  const auto found = candidate.find("split");
  return found != candidate.end() && found->is_string() &&
         found->get_ref<const std::string&>() == split;
}

Status append_line(std::string& out, const nlohmann::json& candidate) {
  std::array<const std::string*, 3> texts{};
  for (std::size_t i = 0; i < kMessageFields.size(); ++i) {
    const auto found = candidate.find(kMessageFields[i].field);
    if (found == candidate.end() || !found->is_string()) {
      return fail("Dataset candidate is missing " + std::string(kMessageFields[i].field));
    }
    texts[i] = &found->get_ref<const std::string&>();
  }
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("messages");
  writer.begin_array();
  for (std::size_t i = 0; i < kMessageFields.size(); ++i) {
    writer.begin_object();
    writer.key("content");
    writer.string(*texts[i]);
    writer.key("role");
    writer.string(kMessageFields[i].role);
    writer.end_object();
  }
  writer.end_array();
  writer.key("metadata");
  writer.begin_object();
  for (const auto key : kMetadataKeys) {
    writer.key(key);
    const auto found = candidate.find(key);
    if (found == candidate.end()) {
      writer.null();
    } else {
      write_json_value(writer, *found);
    }
  }
  writer.end_object();
  writer.end_object();
  out.push_back('\n');
  return {};
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

struct StoredRelease {
  std::string content_hash;
  std::string dataset_json;
  std::string report_json;
  std::string status;
};

Result<StoredRelease> load_release(const sql::Connection& db, const std::string& snapshot_id) {
  auto st = db.prepare(
      "SELECT content_hash, dataset_json, report_json, status FROM training_dataset_snapshots "
      "WHERE snapshot_id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{snapshot_id}},
                               [](sqlite3_stmt* s) -> Result<StoredRelease> {
                                 StoredRelease release;
                                 std::string error;
                                 if (!sql::read_column(s, 0, release.content_hash, error) ||
                                     !sql::read_column(s, 1, release.dataset_json, error) ||
                                     !sql::read_column(s, 2, release.report_json, error) ||
                                     !sql::read_column(s, 3, release.status, error)) {
                                   return fail(std::move(error));
                                 }
                                 return release;
                               });
}

}  // namespace

Result<std::string> render_split_jsonl(const nlohmann::json& dataset, std::string_view split) {
  const auto candidates = dataset.is_object() ? dataset.find("candidates") : dataset.end();
  if (!dataset.is_object() || candidates == dataset.end() || !candidates->is_array()) {
    return fail("Stored dataset snapshot has no candidates array");
  }
  std::string out;
  for (const auto& candidate : *candidates) {
    if (!selected(candidate, split)) continue;
    if (auto line = append_line(out, candidate); !line) return line.failure();
  }
  return out;
}

std::string package_launch_command(std::string_view runner_command) {
  std::string command = trim_whitespace(runner_command);
  command.append(" --config ").append(kPackageConfigFile);
  return command;
}

PackageDocuments package_documents(const PackageSources& sources, std::string_view created_at) {
  const TrainingExperiment& experiment = sources.experiment;
  PackageDocuments documents;
  documents.launch_command = package_launch_command(experiment.runner_command);

  // nlohmann::json objects keep their keys in byte order, which is the order both documents
  // are written in.
  nlohmann::json checksums = nlohmann::json::object();
  checksums["snapshot_sha256"] = sources.release_content_hash;
  checksums["report_sha256"] = sha256_hex(sources.release_report_json);
  checksums["train_sha256"] = sha256_hex(sources.train_jsonl);
  checksums["eval_sha256"] = sha256_hex(sources.eval_jsonl);

  nlohmann::json dataset = nlohmann::json::object();
  dataset["snapshot_id"] = experiment.snapshot_id;
  dataset["sha256"] = sources.release_content_hash;
  dataset["dataset_file"] = std::string(kPackageDatasetFile);
  dataset["report_file"] = std::string(kPackageReportFile);
  dataset["train_file"] = std::string(kPackageTrainFile);
  dataset["eval_file"] = std::string(kPackageEvalFile);
  dataset["checksums"] = std::move(checksums);

  nlohmann::json model = nlohmann::json::object();
  model["base_model"] = experiment.base_model;
  model["digest"] = text_or_null(experiment.base_model_digest);

  nlohmann::json target = nlohmann::json::object();
  target["profile"] = experiment.target_profile;
  target["output_dir"] = text_or_null(experiment.output_dir);

  nlohmann::json manifest = nlohmann::json::object();
  manifest["schema_version"] = std::string(kManifestSchema);
  manifest["experiment_id"] = experiment.experiment_id;
  manifest["dataset"] = std::move(dataset);
  manifest["model"] = std::move(model);
  manifest["recipe"] = experiment.recipe;
  manifest["parameters"] = sources.parameters;
  manifest["target"] = std::move(target);
  manifest["launch_command"] = documents.launch_command;
  manifest["created_at"] = std::string(created_at);

  nlohmann::json config = nlohmann::json::object();
  config["experiment_id"] = experiment.experiment_id;
  config["base_model"] = experiment.base_model;
  config["base_model_digest"] = text_or_null(experiment.base_model_digest);
  config["recipe"] = experiment.recipe;
  config["train_dataset"] = std::string(kPackageTrainFile);
  config["eval_dataset"] = std::string(kPackageEvalFile);
  config["dataset_snapshot"] = std::string(kPackageDatasetFile);
  config["parameters"] = sources.parameters;
  config["output_dir"] = text_or_null(experiment.output_dir);
  documents.manifest_json = json_value_text(manifest, JsonStyle::pretty);
  documents.config_json = json_value_text(config, JsonStyle::pretty);
  return documents;
}

Result<TrainingPackage> build_training_package(const std::string& db_path,
                                               const std::string& experiment_id) {
  auto db = open_training_db(db_path);
  if (!db) return db.failure();
  auto experiment = load_training_experiment(*db, experiment_id);
  if (!experiment) return experiment.failure();
  auto release = load_release(*db, experiment->snapshot_id);
  if (!release) return release.failure();
  if (release->status != "approved") return fail("The dataset release is no longer approved");

  auto parameters = parse_json_document(experiment->parameters_json);
  if (!parameters) return fail("Stored training parameters are invalid: " + parameters.error());
  if (auto checked = validate_training_parameters(*parameters); !checked) {
    return checked.failure();
  }
  auto dataset = parse_json_document(release->dataset_json);
  if (!dataset) return fail("Stored dataset snapshot is invalid: " + dataset.error());
  auto train_jsonl = render_split_jsonl(*dataset, "train");
  if (!train_jsonl) return train_jsonl.failure();
  auto eval_jsonl = render_split_jsonl(*dataset, "eval");
  if (!eval_jsonl) return eval_jsonl.failure();
  dataset->clear();

  PackageSources sources{std::move(*experiment),
                         std::move(*parameters),
                         std::move(release->content_hash),
                         std::move(release->dataset_json),
                         std::move(release->report_json),
                         std::move(*train_jsonl),
                         std::move(*eval_jsonl)};
  PackageDocuments documents = package_documents(sources, now_rfc3339_offset());

  auto transaction = sql::Transaction::begin(*db);
  if (!transaction) return transaction.failure();
  auto updated = execute(*db,
                         "UPDATE training_experiments SET status = 'packaged', manifest_json = ?2, "
                         "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                         "WHERE experiment_id = ?1",
                         {experiment_id, documents.manifest_json});
  if (!updated) return updated.failure();
  auto event = execute(*db,
                       "INSERT INTO training_experiment_events (experiment_id, event_type, "
                       "status, notes, data_json) VALUES (?1, 'package_prepared', 'packaged', "
                       "'Portable training package prepared', ?2)",
                       {experiment_id, documents.manifest_json});
  if (!event) return event.failure();
  if (auto committed = transaction->commit(); !committed) return committed.failure();

  auto packaged = load_training_experiment(*db, experiment_id);
  if (!packaged) return packaged.failure();
  return TrainingPackage{std::move(*packaged),
                         std::move(documents.manifest_json),
                         std::move(documents.config_json),
                         std::move(sources.release_dataset_json),
                         std::move(sources.release_report_json),
                         std::move(sources.train_jsonl),
                         std::move(sources.eval_jsonl),
                         std::move(documents.launch_command)};
}

}  // namespace qm
