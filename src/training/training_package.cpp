/*
 * Turns a stored experiment and its dataset release into package texts, then marks the experiment
 * packaged. `prepare_training_package` drives the flow: it loads and checks the rows, renders the
 * splits, builds the documents and only then opens a transaction. The splits come before the
 * documents because the manifest carries their SHA-256 values. The dataset text is read as a
 * stream: `render_split_jsonl` finds the candidates array, `read_candidates` walks it and
 * `read_candidate` appends lines, all sharing one train and one eval `SplitOutput` by reference.
 */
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

// The candidate members a line is made of: its split, the three texts of its chat example (in
// message order) and the metadata members.
enum Slot : std::size_t { kSplit, kSystem, kPrompt, kResponse, kFirstMetadata };
// Four leading slots plus eight metadata keys make 12. The value also serves as the "not wanted"
// answer of `slot_of`, being one past the last valid index.
constexpr std::size_t kSlotCount = kFirstMetadata + kMetadataKeys.size();
// The order must match kSystem, kPrompt, kResponse in `Slot`, because the code reaches these
// members as kSystem + i.
constexpr std::array<std::string_view, 3> kTextFields = {"system", "prompt", "response"};
// Paired by index with kTextFields, so `prompt` is written under the role "user" and `response`
// under "assistant".
constexpr std::array<std::string_view, 3> kRoles = {"system", "user", "assistant"};

// Maps a member name to its index in `CandidateSlots`: "prompt" gives 1 + 1 = 2 and "tags" gives 4
// + 6 = 10. The match is exact and case-sensitive.
std::size_t slot_of(std::string_view key) {
  if (key == "split") return kSplit;
  for (std::size_t i = 0; i < kTextFields.size(); ++i) {
    if (key == kTextFields[i]) return kSystem + i;
  }
  for (std::size_t i = 0; i < kMetadataKeys.size(); ++i) {
    if (key == kMetadataKeys[i]) return kFirstMetadata + i;
  }
  return kSlotCount;
}

using CandidateSlots = std::array<nlohmann::json, kSlotCount>;  // null where absent

// Checks the three texts before anything is written, so a failing candidate leaves `out` without a
// partial line. An absent member is a null slot and fails like a number would; an empty string
// passes.
Status append_line(std::string& out, const CandidateSlots& slots) {
  for (std::size_t i = 0; i < kTextFields.size(); ++i) {
    if (!slots[kSystem + i].is_string()) {
      return fail("Dataset candidate is missing " + std::string(kTextFields[i]));
    }
  }
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("messages");
  writer.begin_array();
  for (std::size_t i = 0; i < kTextFields.size(); ++i) {
    writer.begin_object();
    // The keys are issued in byte order by hand, `content` before `role` and `messages` before
    // `metadata`; a new key has to be placed accordingly.
    writer.key("content");
    writer.string(slots[kSystem + i].get_ref<const std::string&>());
    writer.key("role");
    writer.string(kRoles[i]);
    writer.end_object();
  }
  writer.end_array();
  writer.key("metadata");
  writer.begin_object();
  for (std::size_t i = 0; i < kMetadataKeys.size(); ++i) {
    // A metadata member the candidate lacks is still a null slot, so the line carries all eight
    // keys whatever the candidate held.
    writer.key(kMetadataKeys[i]);
    write_json_value(writer, slots[kFirstMetadata + i]);
  }
  writer.end_object();
  writer.end_object();
  out.push_back('\n');
  return {};
}

// One split's file while the candidates are read; its first failure ends its growth.
struct SplitOutput {
  std::string jsonl;
  // Holds the message of the first candidate in this split that lacks a text. Later candidates are
  // still parsed, so malformed JSON further on is reported instead of this.
  std::optional<std::string> failure;
};

// A candidate object at the cursor: its members are read (a repeated one keeps its last value)
// and, when its split names a file, its line is appended there.
bool read_candidate(JsonTextReader& in, SplitOutput& train, SplitOutput& eval) {
  if (!in.enter_container()) return false;
  in.eat();
  // Members are held until the object closes, because `split` may come after the texts and decides
  // where they go.
  CandidateSlots slots;
  bool ok = true;
  bool first = true;
  std::string key;
  for (;;) {
    const int r = in.next_key(first);
    if (r <= 0) {
      // Zero is the normal end of the object and a negative result is an error; `ok` carries the
      // difference to `end_object`.
      ok = r == 0;
      break;
    }
    if (!in.parse_key(key) || !in.parse_colon()) {
      ok = false;
      break;
    }
    const std::size_t slot = slot_of(key);
    if (slot == kSlotCount) {
      ok = in.ignore_value();
    } else {
      nlohmann::json value;
      ok = read_json_value(in, value);
      // The whole slot is replaced, so a prompt given as "a" and then as null ends up null and
      // counts as missing.
      slots[slot] = std::move(value);
    }
    if (!ok) break;
  }
  // Reached from each exit of the loop, failed or not, so it pairs with the `enter_container`
  // above.
  in.leave_container();
  if (!in.end_object(ok)) return false;

  const nlohmann::json& split = slots[kSplit];
  // A candidate without a string `split` is passed over without an error, even if its texts are
  // missing.
  if (!split.is_string()) return true;
  const std::string& name = split.get_ref<const std::string&>();
  // Other names, such as "test" or "Train", select no file.
  SplitOutput* target = name == "train" ? &train : name == "eval" ? &eval : nullptr;
  if (target != nullptr && !target->failure) {
    if (auto line = append_line(target->jsonl, slots); !line) target->failure = line.error();
  }
  return true;
}

// The `candidates` array at the cursor; elements that are not objects are skipped.
bool read_candidates(JsonTextReader& in, SplitOutput& train, SplitOutput& eval) {
  if (!in.enter_container()) return false;
  in.eat();
  bool ok = true;
  bool first = true;
  for (;;) {
    const int r = in.next_element(first);
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    // The brace is only looked at here; `read_candidate` consumes it itself with `eat`.
    ok = in.skip_whitespace() == '{' ? read_candidate(in, train, eval) : in.ignore_value();
    if (!ok) break;
  }
  in.leave_container();
  return in.end_array(ok);
}

// Keeps the key in the document with an explicit null when there is no text, so readers find the
// same keys either way.
nlohmann::json json_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

struct StoredRelease {
  std::string content_hash;
  std::string dataset_json;
  std::string report_json;
  std::string status;
};

// The column indexes 0 to 3 follow the order of the SELECT list, so the two must change together.
// Reading stops at the first column that fails, and its error text becomes the result.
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

// Walks the top-level members and descends only into `candidates`, keeping memory to the two
// outputs and one candidate's slots. Failures over a candidate's texts are stored rather than
// returned at once, which lets the reader's errors take precedence.
Result<SplitJsonl> render_split_jsonl(std::string_view dataset_json) {
  constexpr std::string_view kNoCandidates = "Stored dataset snapshot has no candidates array";
  JsonTextReader in(dataset_json);
  const auto invalid = [&] {
    return fail("Stored dataset snapshot is invalid: " + in.error_text());
  };
  if (in.skip_whitespace() != '{') {
    // A document that is not an object is still read to its end, so "[1" is reported as invalid
    // while "[1]" is reported as having no candidates array.
    if (!in.ignore_value() || !in.finish()) return invalid();
    return fail(std::string(kNoCandidates));
  }
  if (!in.enter_container()) return invalid();
  in.eat();
  SplitOutput train;
  SplitOutput eval;
  bool has_candidates = false;
  bool ok = true;
  bool first = true;
  std::string key;
  for (;;) {
    const int r = in.next_key(first);
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    if (!in.parse_key(key) || !in.parse_colon()) {
      ok = false;
      break;
    }
    if (key != "candidates") {
      ok = in.ignore_value();
    } else {
      // A repeated `candidates` member replaces the earlier one, as in a parsed document.
      train = {};
      eval = {};
      // The last `candidates` member decides: an array followed by a repeated member holding 5
      // clears the flag, and the result is the missing array failure.
      has_candidates = in.skip_whitespace() == '[';
      ok = has_candidates ? read_candidates(in, train, eval) : in.ignore_value();
    }
    if (!ok) break;
  }
  in.leave_container();
  if (!in.end_object(ok) || !in.finish()) return invalid();
  if (!has_candidates) return fail(std::string(kNoCandidates));
  // Train is reported before eval even when the failing eval candidate stood earlier in the array.
  if (train.failure) return fail(std::move(*train.failure));
  if (eval.failure) return fail(std::move(*eval.failure));
  return SplitJsonl{std::move(train.jsonl), std::move(eval.jsonl)};
}

// For example, "  run.sh  " gives "run.sh --config training-config.json". The configuration is
// named without a folder.
std::string package_launch_command(std::string_view runner_command) {
  std::string command = trim_whitespace(runner_command);
  command.append(" --config ").append(kPackageConfigFile);
  return command;
}

// The time is passed in rather than read here, so equal inputs give equal texts. The launch
// command is built first because the manifest includes it.
PackageDocuments package_documents(const PackageSources& sources, std::string_view created_at) {
  const TrainingExperiment& experiment = sources.experiment;
  PackageDocuments documents;
  documents.launch_command = package_launch_command(experiment.runner_command);

  // nlohmann::json objects keep their keys in byte order, which is the order both documents
  // are written in.
  nlohmann::json checksums = nlohmann::json::object();
  // Taken from the release row as stored, not computed again, and repeated below as the dataset's
  // `sha256`. The other three are hashed here from the exact texts handed out, so altering a text
  // after this point would break the match.
  checksums["snapshot_sha256"] = sources.release_content_hash;
  checksums["report_sha256"] = sha256_hex(sources.release_report_json);
  checksums["train_sha256"] = sha256_hex(sources.splits.train);
  checksums["eval_sha256"] = sha256_hex(sources.splits.eval);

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
  model["digest"] = json_text_or_null(experiment.base_model_digest);

  nlohmann::json target = nlohmann::json::object();
  target["profile"] = experiment.target_profile;
  target["output_dir"] = json_text_or_null(experiment.output_dir);

  nlohmann::json manifest = nlohmann::json::object();
  manifest["schema_version"] = std::string(kManifestSchema);
  manifest["experiment_id"] = experiment.experiment_id;
  manifest["dataset"] = std::move(dataset);
  manifest["model"] = std::move(model);
  manifest["recipe"] = experiment.recipe;
  // The whole parsed object is copied, so keys beyond the seven checked ones reach both the
  // manifest and the configuration.
  manifest["parameters"] = sources.parameters;
  manifest["target"] = std::move(target);
  manifest["launch_command"] = documents.launch_command;
  manifest["created_at"] = std::string(created_at);

  // Repeats what a trainer needs from the manifest under flat keys. Values present in both come
  // from the same sources and should be changed together.
  nlohmann::json config = nlohmann::json::object();
  config["experiment_id"] = experiment.experiment_id;
  config["base_model"] = experiment.base_model;
  config["base_model_digest"] = json_text_or_null(experiment.base_model_digest);
  config["recipe"] = experiment.recipe;
  config["train_dataset"] = std::string(kPackageTrainFile);
  config["eval_dataset"] = std::string(kPackageEvalFile);
  config["dataset_snapshot"] = std::string(kPackageDatasetFile);
  config["parameters"] = sources.parameters;
  config["output_dir"] = json_text_or_null(experiment.output_dir);
  documents.manifest_json = json_value_text(manifest, JsonStyle::pretty);
  documents.config_json = json_value_text(config, JsonStyle::pretty);
  return documents;
}

// Checks and rendering all run before the transaction begins, so it spans only the two writes.
Result<TrainingPackage> prepare_training_package(const sql::Connection& db,
                                                 const std::string& experiment_id) {
  auto experiment = load_training_experiment(db, experiment_id);
  if (!experiment) return experiment.failure();
  auto release = load_release(db, experiment->snapshot_id);
  if (!release) return release.failure();
  // The status is tested again at packaging time, since a release can change after an experiment
  // was created from it.
  if (release->status != "approved") return fail("The dataset release is no longer approved");

  auto parameters = parse_json_document(experiment->parameters_json);
  if (!parameters) return fail("Stored training parameters are invalid: " + parameters.error());
  if (auto checked = validate_training_parameters(*parameters); !checked) {
    return checked.failure();
  }
  auto splits = render_split_jsonl(release->dataset_json);
  if (!splits) return splits.failure();

  // The initializers follow the field order of `PackageSources`; the hash and the report are both
  // strings, so swapping them would still compile. `experiment` is moved from here, which is why
  // the statements below use the `experiment_id` argument. The dataset text stays in `release` for
  // the final result.
  PackageSources sources{std::move(*experiment), std::move(*parameters),
                         std::move(release->content_hash), std::move(release->report_json),
                         std::move(*splits)};
  PackageDocuments documents = package_documents(sources, now_rfc3339_offset());

  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  // Parameters bind by number: ?1 is the experiment id and ?2 the manifest, although ?2 appears
  // first in the text.
  auto updated = execute(db,
                         "UPDATE training_experiments SET status = 'packaged', manifest_json = ?2, "
                         "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                         "WHERE experiment_id = ?1",
                         {experiment_id, documents.manifest_json});
  if (!updated) return updated.failure();
  // Packaging again overwrites the manifest on the experiment row but adds another event, so
  // earlier manifests stay in the event log.
  auto event = execute(db,
                       "INSERT INTO training_experiment_events (experiment_id, event_type, "
                       "status, notes, data_json) VALUES (?1, 'package_prepared', 'packaged', "
                       "'Portable training package prepared', ?2)",
                       {experiment_id, documents.manifest_json});
  if (!event) return event.failure();
  if (auto committed = transaction->commit(); !committed) return committed.failure();

  // Read back after the commit so that the answer shows the stored status, manifest and update
  // time. If this read fails, the error is returned although the packaging is already committed.
  auto packaged = load_training_experiment(db, experiment_id);
  if (!packaged) return packaged.failure();
  return TrainingPackage{std::move(*packaged),
                         std::move(documents.manifest_json),
                         std::move(documents.config_json),
                         std::move(release->dataset_json),
                         std::move(sources.release_report_json),
                         std::move(sources.splits.train),
                         std::move(sources.splits.eval),
                         std::move(documents.launch_command)};
}

}  // namespace qm
