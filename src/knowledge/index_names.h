#pragma once
// The project names and thread titles that the index's documents carry, kept in the index's
// metadata so that a sync can tell which of them changed since it last ran.

#include <cstdint>
#include <map>
#include <string>

#include <xapian.h>

#include "base/result.h"
#include "storage/sqlite.h"

namespace qm::index_names {

struct ThreadName {
  std::int64_t project_id = 0;
  std::string title;
  bool operator==(const ThreadName&) const = default;
};

struct Names {
  std::map<std::int64_t, std::string> projects;
  std::map<std::int64_t, ThreadName> threads;
};

// Every project and thread row of the capsule.
Result<Names> read_database_names(const sql::Connection& db);

// Whether the capsule's project and thread rows are exactly `names`, compared row by row in
// place; false also for a row that `read_database_names` would refuse, so that it tells.
Result<bool> database_names_equal(const sql::Connection& db, const Names& names);

// The names recorded in the index (may throw Xapian::Error).
Names read_index_names(const Xapian::Database& index);

// Records `now` in place of `before` (may throw Xapian::Error); no commit.
void write_index_names(Xapian::WritableDatabase& index, const Names& before, const Names& now);

}  // namespace qm::index_names
