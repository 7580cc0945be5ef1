// Figures for the training store, each a page command through the dispatcher on a real capsule
// in a temporary data directory:
//   prepare_training_package for a release of 10,000 candidates (median, and the peak resident
//     memory the call adds);
//   create_training_snapshot with a 10 MB dataset document;
//   list_training_snapshots (limit 20) over releases whose reports describe 5,000 candidates each.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capsule/capsule_commands.h"
#include "commands/dispatcher.h"
#include "json/json_write.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value because it sorts them. The quantile index is cut down to a whole
// number: with 20 samples the median is sorted[9] (0.5 * 19 = 9.5), p10 is sorted[1] and p90 is
// sorted[17]. The list must not be empty, since size() - 1 would wrap round.
void report(const char* what, std::vector<double> samples, const std::string& extra = "") {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  std::printf("%-44s median %8.2f ms   p10 %8.2f ms   p90 %8.2f ms   (%zu runs)%s\n", what, at(0.5),
              at(0.1), at(0.9), samples.size(), extra.c_str());
}

// The resident-set high-water mark in KiB, and a reset of it (Linux: clear_refs 5).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The tag is six characters long, so substr(6) starts at the blanks before the number; stol
    // skips those and stops at the unit. Without such a line the answer is -1.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
// Read before a call as the base from which the growth of the high-water mark is counted.
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

// A candidate as the Dataset page writes it: about 1 KB of text with its metadata.
json candidate(int i, const char* split) {
  // The number ties a candidate to its entry in report_text, which builds the same id and
  // fingerprint from the same index. It also varies the metadata: candidate 5 gets tag-5, score
  // 0.5 and rating 0. The quotes, line break and non-ASCII letters in the texts give the JSON
  // writer something to escape.
  const std::string n = std::to_string(i);
  return {{"id", "cand-" + n},
          {"fingerprint", "fp-" + n},
          {"split", split},
          {"system", "You are a careful local assistant. Answer with truth and care."},
          {"prompt", "Question " + n + ": " + std::string(280, 'q') + " — Grüße"},
          {"response", "Answer " + n + ": " + std::string(560, 'a') + "\n\"quoted\""},
          {"source", "run"},
          {"source_id", i},
          {"title", "Thread " + n},
          {"tags", {"bench", "tag-" + std::to_string(i % 17)}},
          {"quality", {{"score", 0.25 + (i % 4) * 0.25}, {"rating", i % 5}}},
          {"provenance", {{"run_id", i}, {"model", "llama3:8b"}}},
          {"integrity", {{"flags", json::array()}, {"duplicate_of", nullptr}}}};
}

std::string dataset_text(int candidates) {
  json dataset = {{"schema_version", "quillnote.dataset_snapshot.v1"},
                  {"candidates", json::array()}};
  for (int i = 0; i < candidates; ++i) {
    // Of every ten candidates the first eight are train, the ninth is eval and the tenth excluded,
    // so 10,000 give the 8,000, 1,000 and 1,000 that main sends as counts with that release.
    const char* split = i % 10 < 8 ? "train" : (i % 10 == 8 ? "eval" : "excluded");
    dataset["candidates"].push_back(candidate(i, split));
  }
  return qm::json_value_text(dataset);
}

// An integrity report with one entry per candidate, passing.
std::string report_text(int candidates) {
  json report = {{"schema_version", "quillnote.dataset_report.v1"},
                 {"integrity",
                  {{"algorithm_version", "quillnote.dataset_integrity.v1"},
                   {"blocking_count", 0},
                   {"warning_count", candidates / 50},
                   {"candidates", json::array()}}}};
  for (int i = 0; i < candidates; ++i) {
    report["integrity"]["candidates"].push_back(
        {{"id", "cand-" + std::to_string(i)},
         {"fingerprint", "fp-" + std::to_string(i)},
         {"findings", i % 50 == 0 ? json::array({"near_duplicate"}) : json::array()},
         {"score", 0.5}});
  }
  return qm::json_value_text(report);
}

// Sends commands through the dispatcher and remembers whether one has failed. `failed` is never
// set back, so a single failure ends the loops in main and keeps the figures from being printed.
// It holds the context by reference, so the context must outlive it.
struct Bench {
  qm::CommandContext& ctx;
  bool failed = false;

  // The call's answer, parsed only when `keep` asks for it (answers of tens of megabytes are
  // not worth reading back).
  json call(const std::string& name, json args, double* elapsed_ms = nullptr, bool keep = true) {
    const qm::Invoke invoke{name, std::move(args), false};
    // The request is built before the clock starts and the answer is parsed after it stops, so the
    // time covers the dispatch alone.
    const auto start = Clock::now();
    auto reply = qm::dispatch_command(ctx, invoke);
    if (elapsed_ms != nullptr) *elapsed_ms = milliseconds(Clock::now() - start);
    // An empty reply and a reply that is not ok both count as failures. The caller then gets a
    // null JSON value, so it has to check `failed` before reading a field from the answer.
    if (!reply || !reply->ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(),
                   reply ? reply->text.substr(0, 300).c_str() : "no reply");
      failed = true;
      return json();
    }
    return keep ? json::parse(reply->text) : json();
  }
};

}  // namespace

// Runs the three measurements one after another on the same capsule, so later ones work on a store
// that already holds the releases of the earlier ones. Figures are kept until the end and printed
// only if every call succeeded.
int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
  // mkdtemp writes the directory's final name over the X characters, so it needs the string's own
  // buffer, and `root` may be taken from it only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = pattern;
  const qm::AppHandle app{root / "app"};
  qm::ManagedState state;
  if (auto created = qm::create_capsule(app, state, "bench-training.db", "pw"); !created) {
    std::fprintf(stderr, "create failed: %s\n", created.error().c_str());
    return 1;
  }
  qm::CommandContext ctx{app, state};
  Bench bench{ctx};

  // ---- create_training_snapshot with a 10 MB dataset document
  std::string big_dataset = dataset_text(1);
  {
    // Doubles the candidate count until the document reaches 10 MB, then scales the count down by
    // the overshoot. If 8,192 candidates made 10.5 MB, n would become 8192 * 10 / 10.5, cut to
    // 7,801.
    int n = 1;
    while (big_dataset.size() < 10'000'000) big_dataset = dataset_text(n *= 2);
    // trim down to about 10 MB by candidate count
    n = static_cast<int>(static_cast<double>(n) * 10'000'000.0 /
                         static_cast<double>(big_dataset.size()));
    big_dataset = dataset_text(n);
  }
  const std::string small_report = report_text(10);
  std::vector<double> create_ms;
  for (int i = 0; i < 20 && !bench.failed; ++i) {
    double ms = 0;
    bench.call("create_training_snapshot",
               {{"req",
                 {{"dataset_json", big_dataset},
                  {"report_json", small_report},
                  {"train_count", 1},
                  {"eval_count", 1},
                  {"excluded_count", 0}}}},
               &ms, false);
    // A failed call leaves a sample here too, but the loop then ends and nothing is reported.
    create_ms.push_back(ms);
  }

  // ---- prepare_training_package for a release of 10,000 candidates
  const std::string package_dataset = dataset_text(10'000);
  // Untimed setup. The answer is kept, since the later calls need its snapshot_id.
  const json release = bench.call("create_training_snapshot", {{"req",
                                                                {{"dataset_json", package_dataset},
                                                                 {"report_json", small_report},
                                                                 {"train_count", 8000},
                                                                 {"eval_count", 1000},
                                                                 {"excluded_count", 1000}}}});
  std::vector<double> package_ms;
  long package_peak_kib = 0;
  // After a failure `release` is null and has no snapshot_id to read.
  if (!bench.failed) {
    bench.call("update_training_snapshot",
               {{"snapshotId", release["snapshot_id"]}, {"req", {{"status", "approved"}}}});
    // One experiment serves all the timed runs below. parameters_json is a string holding JSON,
    // not a nested object; the two raw literals join into one document. Should this call fail, the
    // loop's check of `failed` keeps experiment_id from being read.
    const json experiment = bench.call(
        "create_training_experiment",
        {{"req",
          {{"snapshot_id", release["snapshot_id"]},
           {"name", "Bench"},
           {"base_model", "llama3:8b"},
           {"recipe", "lora"},
           {"parameters_json",
            R"({"seed":42,"epochs":3,"learning_rate":0.0002,"lora_rank":16,"lora_alpha":32,)"
            R"("batch_size":4,"context_length":4096})"},
           {"target_profile", "portable"},
           {"runner_command", "python train.py"}}}});
    for (int i = 0; i < 20 && !bench.failed; ++i) {
      malloc_trim(0);  // hand freed memory back, so that the growth below is this call's own
      const long before = current_rss_kib();
      // Without the reset the mark would still show the peak of earlier work, such as building the
      // datasets, and not that of this call.
      const bool reset = reset_peak_rss();
      double ms = 0;
      // The answer is not parsed, which would otherwise add its own memory to the peak.
      bench.call("prepare_training_package", {{"experimentId", experiment["experiment_id"]}}, &ms,
                 false);
      package_ms.push_back(ms);
      // Keeps the largest growth of all runs. From 200,000 KiB before the call to a mark of
      // 230,720 KiB is 30,720 KiB, printed as 30.0 MiB. A run whose reset failed is left out, as
      // its mark could be an older one.
      if (reset) package_peak_kib = std::max(package_peak_kib, peak_rss_kib() - before);
    }
  }

  // ---- list_training_snapshots (limit 20) over releases with 5,000-candidate reports
  const std::string big_report = report_text(5'000);
  // With no candidates in the dataset, nearly all the bulk of these releases is in their reports.
  const std::string tiny_dataset = R"({"candidates":[]})";
  // Creates as many releases as the listing's limit asks for. The sections above have already made
  // 21 create calls on this capsule.
  for (int i = 0; i < 20 && !bench.failed; ++i) {
    bench.call("create_training_snapshot",
               {{"req",
                 {{"dataset_json", tiny_dataset},
                  {"report_json", big_report},
                  {"train_count", 4000},
                  {"eval_count", 500},
                  {"excluded_count", 500}}}},
               nullptr, false);
  }
  std::vector<double> list_ms;
  for (int i = 0; i < 50 && !bench.failed; ++i) {
    double ms = 0;
    bench.call("list_training_snapshots", {{"limit", 20}}, &ms, false);
    list_ms.push_back(ms);
  }

  // Also guards `report`, which cannot take the empty lists that an early failure leaves behind.
  int status = bench.failed ? 1 : 0;
  if (status == 0) {
    char size[64];
    // Dataset and report sizes are in units of 1,000,000 bytes, while the memory peak is in MiB,
    // from KiB divided by 1,024.
    std::snprintf(size, sizeof size, "   [%.1f MB dataset]",
                  static_cast<double>(big_dataset.size()) / 1e6);
    report("create_training_snapshot (10 MB dataset)", create_ms, size);
    char peak[96];
    std::snprintf(peak, sizeof peak, "   [%.1f MB dataset, peak +%.1f MiB]",
                  static_cast<double>(package_dataset.size()) / 1e6,
                  static_cast<double>(package_peak_kib) / 1024.0);
    report("prepare_training_package (10,000 cand.)", package_ms, peak);
    char reports[64];
    std::snprintf(reports, sizeof reports, "   [%.2f MB per report]",
                  static_cast<double>(big_report.size()) / 1e6);
    report("list_training_snapshots (limit 20)", list_ms, reports);
  }
  // With an error code remove_all does not throw, and a directory that cannot be removed leaves
  // the exit status as it was.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
