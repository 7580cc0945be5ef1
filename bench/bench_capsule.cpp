// Figures for the capsule store: creating a capsule (new database with its whole schema and
// every migration, meta file) and opening one whose schema is already up to date (passphrase
// check and the schema pass that finds nothing to do). Median and spread over 100 runs each, in
// a temporary data directory.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capsule/capsule_commands.h"
#include "commands/dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 100;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * (samples.size() - 1))];
  };
  std::printf("%-28s median %8.3f ms   p10 %8.3f ms   p90 %8.3f ms   (%zu runs)\n", what, at(0.5),
              at(0.1), at(0.9), samples.size());
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = pattern;
  const qm::AppHandle app{root / "app"};
  qm::ManagedState state;
  int status = 0;

  std::vector<double> create_ms;
  for (int i = 0; i < kRuns && status == 0; ++i) {
    const auto start = Clock::now();
    auto created = qm::create_capsule(app, state, "bench-" + std::to_string(i) + ".db", "pw");
    create_ms.push_back(milliseconds(Clock::now() - start));
    if (!created) {
      std::fprintf(stderr, "create failed: %s\n", created.error().c_str());
      status = 1;
    }
  }

  std::vector<double> open_ms;
  for (int i = 0; i < kRuns && status == 0; ++i) {
    const auto start = Clock::now();
    auto opened = qm::open_capsule(app, state, "bench-0.db", "pw");
    open_ms.push_back(milliseconds(Clock::now() - start));
    if (!opened) {
      std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
      status = 1;
    }
  }

  // One get_capsule_status call through the dispatcher, as a page command arrives.
  std::vector<double> status_ms;
  qm::CommandContext ctx{app, state};
  const qm::Invoke invoke{"get_capsule_status", nlohmann::json::object(), false};
  for (int i = 0; i < kRuns && status == 0; ++i) {
    const auto start = Clock::now();
    auto reply = qm::dispatch_command(ctx, invoke);
    status_ms.push_back(milliseconds(Clock::now() - start));
    if (!reply || !reply->ok) status = 1;
  }

  if (status == 0) {
    report("create_capsule", create_ms);
    report("open_capsule (migrated)", open_ms);
    std::sort(status_ms.begin(), status_ms.end());
    std::printf("%-28s median %8.3f us   (%zu runs)\n", "get_capsule_status dispatch",
                status_ms[status_ms.size() / 2] * 1000.0, status_ms.size());
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
