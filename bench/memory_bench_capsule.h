#pragma once
// What the memory figures share: a temporary data directory, a real capsule in it, saved items
// seeded with SQL (a mix of types, scopes, pins, confirmations and some deprecated items, with
// keys that repeat across scopes), and the median and 95th percentile of a set of timings.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capsule/capsule_commands.h"
#include "storage/db.h"

namespace qm::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread {
  double median = 0;
  double p95 = 0;
};

inline Spread spread_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.5), at(0.95)};
}

struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
};

// A new capsule's database path, or "" (with the reason printed).
inline std::string new_capsule(const TempRoot& root, const std::string& name) {
  ManagedState state;
  auto status = create_capsule(AppHandle{root.path / "data"}, state, name, "pw");
  if (!status || !status->path) {
    std::fprintf(stderr, "create failed: %s\n", status ? "no path" : status.error().c_str());
    return {};
  }
  return *status->path;
}

inline bool seed_items(const std::string& db_path, int count) {
  auto db = open_capsule_db(db_path);
  if (!db) return false;
  auto seeded = db->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(count) +
      ") INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
      "pinned, last_confirmed_at) SELECT "
      "CASE i % 4 WHEN 0 THEN 'preference' WHEN 1 THEN 'rule' WHEN 2 THEN 'commitment' ELSE "
      "'heuristic' END, "
      "CASE i % 3 WHEN 0 THEN 'global' WHEN 1 THEN 'project' ELSE 'thread' END, "
      "CASE i % 3 WHEN 0 THEN NULL ELSE i % 50 END, "
      "'key ' || (i % 2000), "
      "'A remembered statement number ' || i || ' with some words to carry', "
      "(i % 100) / 100.0, "
      "CASE WHEN i % 10 = 0 THEN 'deprecated' ELSE 'active' END, "
      "CASE WHEN i % 97 = 0 THEN 1 ELSE 0 END, "
      "CASE WHEN i % 5 = 0 THEN '2026-01-01T00:00:00.000Z' ELSE NULL END FROM n");
  if (!seeded) std::fprintf(stderr, "seeding failed: %s\n", seeded.error().c_str());
  return seeded.ok();
}

}  // namespace qm::bench
