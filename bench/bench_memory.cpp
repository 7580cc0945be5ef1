// Figures for the memory features: the saved-memory injection and the health over 10,000 saved
// items, the explainability statistics over 5,000 runs that carry activation traces (logged
// through the run store, then as runs logged before their compact traces were kept), and the
// loopback memory API under load from a second process (wrk) for /health and /memory with 1,000
// items. Each capsule is real, in a temporary data directory; saved items are seeded with SQL. The
// commands run on the connection the open capsule holds, opened here once per capsule.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capsule/capsule_commands.h"
#include "memory/memory_api.h"
#include "memory/memory_explainability.h"
#include "memory/memory_health.h"
#include "memory/memory_injection.h"
#include "memory_bench_capsule.h"
#include "records/record.h"
#include "runs/run_store.h"
#include "storage/db.h"

namespace {

using qm::bench::Clock;
using qm::bench::milliseconds;
using qm::bench::new_capsule;
using qm::bench::seed_items;
using qm::bench::TempRoot;

// Prints and answers the median.
double report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  std::printf("%-42s median %8.3f ms   p95 %8.3f ms   (%zu runs)\n", what, at(0.5), at(0.95),
              samples.size());
  return at(0.5);
}

// Runs `step` `runs` times; the median, or none when a run failed (its text is printed).
std::optional<double> measure(const char* what, int runs, const std::function<qm::Status()>& step) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto status = step();
    samples.push_back(milliseconds(Clock::now() - start));
    if (!status) {
      std::fprintf(stderr, "%s failed: %s\n", what, status.error().c_str());
      return std::nullopt;
    }
  }
  return report(what, std::move(samples));
}

// The median of bench/memory_reference.py's `mode` on the capsule at `db_path`, printed beside
// ours with the ratio as a factor above one, whichever side is the slower. Run from the
// repository's root, as `make bench` does.
void python_reference(const char* what, const char* mode, const std::string& db_path, int runs,
                      double ours) {
  const std::string command = std::string("python3 bench/memory_reference.py ") + mode + " '" +
                              db_path + "' " + std::to_string(runs) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  }
  const int rc = pipe != nullptr ? ::pclose(pipe) : -1;
  char* end = nullptr;
  const double theirs = std::strtod(output.c_str(), &end);
  if (rc != 0 || end == output.c_str() || theirs <= 0 || ours <= 0) {
    std::printf("%-42s could not be run: %s\n", what, output.c_str());
    return;
  }
  std::printf("%-42s median %8.3f ms   (%d runs)   %s %.1fx\n", what, theirs, runs,
              theirs >= ours ? "its time / ours" : "our time / its",
              theirs >= ours ? theirs / ours : ours / theirs);
}

// The summary lines of one wrk run: requests per second, the 99th percentile, errors.
void load_figure(const char* what, std::uint16_t port, const char* path) {
  const std::string command =
      "wrk -t2 -c8 -d5s --latency http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::printf("%-42s wrk could not be started\n", what);
    return;
  }
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int rc = ::pclose(pipe);
  if (rc != 0) {
    std::printf("%-42s wrk failed (is it installed?): %s\n", what, output.c_str());
    return;
  }
  const auto line_with = [&](std::string_view marker) {
    const auto at = output.find(marker);
    if (at == std::string::npos) return std::string();
    const auto end = output.find('\n', at);
    std::string line = output.substr(at, end - at);
    line.erase(0, line.find_first_not_of(' '));
    return line;
  };
  std::string errors = line_with("Socket errors");
  const std::string non2xx = line_with("Non-2xx");
  if (errors.empty() && non2xx.empty()) errors = "no errors";
  std::printf("%-42s %s; p99 %s; %s%s%s\n", what, line_with("Requests/sec").c_str(),
              line_with("99%").c_str(), errors.c_str(), non2xx.empty() ? "" : "; ", non2xx.c_str());
}

}  // namespace

int main() {
  TempRoot root;
  if (root.path.empty()) return 1;

  // ---- injection and health over 10,000 items -----------------------------------------------
  const std::string big = new_capsule(root, "items.db");
  if (big.empty() || !seed_items(big, 10000)) return 1;
  auto big_db = qm::open_runs_db(big);
  if (!big_db) return 1;
  const qm::BuildSavedMemoryInjectionRequest lab_request{.project_id = 7,
                                                         .thread_id = 12,
                                                         .query = "plan the trip",
                                                         .max_items = 12,
                                                         .max_chars = 1800,
                                                         .include_cross_thread_memories = true};
  bool ok = measure("injection, 10,000 items (Lab limits)", 100, [&]() -> qm::Status {
              auto r = qm::build_saved_memory_injection(*big_db, lab_request);
              if (!r) return r.failure();
              return {};
            }).has_value();
  ok = ok && measure("injection, 10,000 items (default limits)", 100, [&]() -> qm::Status {
         auto r = qm::build_saved_memory_injection(*big_db, {});
         if (!r) return r.failure();
         return {};
       });
  // As the command answers: the JSON written as the items are decided, then its reply's text.
  const auto answered = measure("injection and its answer, 10,000 items", 100, [&]() -> qm::Status {
    auto r = qm::build_saved_memory_injection_answer(*big_db, {});
    if (!r) return r.failure();
    if (qm::write_json(*r).empty()) return qm::fail("empty answer");
    return {};
  });
  ok = ok && answered;
  if (answered) {
    python_reference("  reference: the items' rows (Python)", "items", big, 20, *answered);
  }
  ok = ok && measure("health, 10,000 items", 100, [&]() -> qm::Status {
         auto r = qm::get_memory_health(*big_db);
         if (!r) return r.failure();
         return {};
       });

  // ---- explainability over 5,000 runs with traces ----------------------------------------------
  const std::string runs = new_capsule(root, "runs.db");
  if (runs.empty() || !seed_items(runs, 100)) return 1;
  auto runs_db = qm::open_runs_db(runs);
  if (!runs_db) return 1;
  {
    auto injection = qm::build_saved_memory_injection(*runs_db, lab_request);
    if (!injection) return 1;
    nlohmann::json request = {{"prompt", "hello"},
                              {"saved_memory", nlohmann::json::parse(qm::write_json(*injection))}};
    // Logged as the Lab logs them, each with its compact trace, in one transaction.
    const qm::CreateRunRequest run{
        .mode = "chat", .status = "succeeded", .request_json = request.dump()};
    auto tx = qm::sql::Transaction::begin(*runs_db);
    if (!tx) return 1;
    for (int i = 0; i < 5000; ++i) {
      if (!qm::create_run(*runs_db, run)) return 1;
    }
    if (!tx->commit()) return 1;
  }
  const auto explain = [&]() -> qm::Status {
    auto r = qm::get_memory_explainability_stats(*runs_db);
    if (!r) return r.failure();
    return {};
  };
  const auto explained = measure("explainability, 5,000 runs x 100 entries", 10, explain);
  ok = ok && explained;
  if (explained) {
    python_reference("  reference: the rows, json.loads (Python)", "explainability", runs, 5,
                     *explained);
  }
  // The same runs as a capsule keeps those logged before the compact form: each request read.
  ok = ok && runs_db->exec("DELETE FROM run_activation_traces").ok() &&
       measure("  the same, logged before compact traces", 10, explain);

  // ---- the memory API under load ---------------------------------------------------------------
  const std::string served = new_capsule(root, "served.db");
  if (served.empty() || !seed_items(served, 1000)) return 1;
  auto api = qm::configure_memory_api_server(served, {true, 0});
  if (!api || !api->port) {
    std::fprintf(stderr, "memory API: %s\n", api ? "no port" : api.error().c_str());
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(*api->port);
  load_figure("memory API /health, 1,000 items (wrk)", port, "/health");
  load_figure("memory API /memory, 1,000 items (wrk)", port, "/memory");
  (void)qm::configure_memory_api_server(served, {false, std::nullopt});
  return ok ? 0 : 1;
}
