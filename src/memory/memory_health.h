#pragma once
// Memory health: counts of active and deprecated items and pending proposals, active items left
// unconfirmed for 90 days, and the groups of active items that share key, scope and scope id but
// disagree in value. Also the small read helpers that the export and the memory API share.
//
//   auto db = open_capsule_db(path);
//   auto health = compute_memory_health(*db);

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory/memory_records.h"
#include "records/result.h"
#include "storage/sqlite.h"

namespace qm {

// Only reads. Conflict groups are ordered by key, then scope and scope id; inside a group the
// items come by id, and `values[n]` is the value of `item_ids[n]`.
Result<MemoryHealthExport> compute_memory_health(const sql::Connection& db);

// `old_unconfirmed_count` alone: the one part of the health that changes with the clock, with no
// change to the capsule.
Result<std::int64_t> count_old_unconfirmed_items(const sql::Connection& db);

// The first column of the first row as an integer: no row or a non-integer is an error.
Result<std::int64_t> query_count(const sql::Connection& db, std::string_view sql_text);
Result<std::int64_t> query_count_by_id(const sql::Connection& db, std::int64_t id,
                                       std::string_view sql_text);

// Every row of a statement without parameters as one JSON object per row, members named by the
// columns (written in byte order): NULL as null, integers, finite reals (others null), text with
// invalid UTF-8 replaced, a blob as "<N bytes>".
Result<std::vector<nlohmann::json>> query_rows_as_json(const sql::Connection& db,
                                                       std::string_view sql_text);

}  // namespace qm
