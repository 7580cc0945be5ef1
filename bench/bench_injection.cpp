// The saved-memory injection over 10,000 items, beside just reading those rows (the same columns,
// each into a string), in the same run and on the same connection, held open as the open capsule
// holds its own. The injection's figure includes its answer's JSON as the command sends it (one
// trace entry per item). The connection keeps the rows it read while the capsule's count of item
// changes stands still, as between the Lab's turns; the last figure is the injection after one
// item was changed (the write itself not timed), which reads them again.

#include <sqlite3.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "memory/memory_injection.h"
#include "memory_bench_capsule.h"
#include "records/record.h"

namespace {

using qm::bench::Clock;

double thread_cpu_milliseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One of the items changed through the connection, as an edit on the command thread does.
bool change_one_item(const qm::sql::Connection& db, std::int64_t& next_id) {
  auto st = db.prepare("UPDATE saved_memory_items SET confidence = confidence WHERE id = ?1");
  if (!st || !st->bind(1, next_id)) return false;
  next_id = next_id % 10000 + 1;
  return st->run().ok();
}

struct Timing {
  double wall = -1;  // negative when the step failed
  double cpu = 0;
};

// Wall-clock and this thread's processor time of one run of `step`: on a busy machine the
// second moves far less with the load.
Timing time_once(const std::function<bool()>& step) {
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_milliseconds();
  if (!step()) return {};
  return {qm::bench::milliseconds(Clock::now() - start), thread_cpu_milliseconds() - cpu_start};
}

// Reads every saved item's columns, as the injection must at least do.
bool read_rows(const qm::sql::Connection& db, std::size_t& rows) {
  auto st = db.prepare(
      "SELECT id, type, scope, scope_id, key, value, confidence, pinned, status, expires_at, "
      "last_confirmed_at, updated_at FROM saved_memory_items");
  if (!st) return false;
  rows = 0;
  std::vector<std::string> texts(12);
  for (;;) {
    auto step = st->step();
    if (!step) return false;
    if (!*step) break;
    for (int c = 0; c < 12; ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), c));
      texts[static_cast<std::size_t>(c)].assign(
          text != nullptr ? text : "",
          static_cast<std::size_t>(sqlite3_column_bytes(st->handle(), c)));
    }
    ++rows;
  }
  return true;
}

}  // namespace

int main() {
  qm::bench::TempRoot root;
  if (root.path.empty()) return 1;
  const std::string capsule = qm::bench::new_capsule(root, "items.db");
  if (capsule.empty() || !qm::bench::seed_items(capsule, 10000)) return 1;
  auto db = qm::open_runs_db(capsule);
  if (!db) return 1;

  constexpr int kRuns = 60;
  std::size_t rows = 0;
  std::size_t answer_bytes = 0;
  const qm::BuildSavedMemoryInjectionRequest request{};
  std::int64_t next_id = 1;
  const auto answer = [&] {
    // As the command answers: the text written as the items are decided, then its reply.
    auto built = qm::build_saved_memory_injection_answer(*db, request);
    if (!built) return false;
    answer_bytes = qm::write_json(*built).size();
    return true;
  };
  struct Series {
    const char* what;
    std::function<bool()> step;
    std::vector<double> wall;
    std::vector<double> cpu;
    std::function<bool()> before = nullptr;  // untimed
  };
  Series series[] = {
      {"reading the 10,000 items' rows", [&] { return read_rows(*db, rows); }, {}, {}},
      {"injection, 10,000 items (default limits)",
       [&] { return qm::build_saved_memory_injection(*db, request).ok(); },
       {},
       {}},
      {"injection and its JSON answer", answer, {}, {}},
      {"the same, after one item changed",
       answer,
       {},
       {},
       [&] { return change_one_item(*db, next_id); }},
  };
  constexpr std::size_t kSeries = std::size(series);
  // Interleaved, so a busy moment of the machine falls on each alike.
  for (int i = 0; i < kRuns; ++i) {
    for (Series& s : series) {
      if (s.before && !s.before()) {
        std::fprintf(stderr, "the change before %s failed\n", s.what);
        return 1;
      }
      const Timing t = time_once(s.step);
      if (t.wall < 0) {
        std::fprintf(stderr, "%s failed\n", s.what);
        return 1;
      }
      s.wall.push_back(t.wall);
      s.cpu.push_back(t.cpu);
    }
  }
  std::printf("(%zu items; the answer is %zu bytes; %d runs each)\n", rows, answer_bytes, kRuns);
  double wall_median[kSeries];
  double cpu_median[kSeries];
  for (std::size_t i = 0; i < kSeries; ++i) {
    const auto wall = qm::bench::spread_of(series[i].wall);
    const auto cpu = qm::bench::spread_of(series[i].cpu);
    wall_median[i] = wall.median;
    cpu_median[i] = cpu.median;
    std::printf("%-44s median %8.3f ms   p95 %8.3f ms   cpu %8.3f ms\n", series[i].what,
                wall.median, wall.p95, cpu.median);
  }
  for (std::size_t i = 1; i < kSeries; ++i) {
    std::printf("%-44s %.2fx the read (cpu %.2fx)\n", series[i].what,
                wall_median[0] > 0 ? wall_median[i] / wall_median[0] : 0.0,
                cpu_median[0] > 0 ? cpu_median[i] / cpu_median[0] : 0.0);
  }
  return 0;
}
