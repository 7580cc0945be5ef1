#pragma once
// Memory health: counts of active and deprecated items and pending proposals, active items left
// unconfirmed for 90 days, and the groups of active items that share key, scope and scope id but
// disagree in value. Also the small read helpers that the export and the memory API share.
//
//   auto health = get_memory_health(db);

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

// Only reads. Conflict groups are ordered by key, then scope and scope id; inside a group the
// items come by id, and `values[n]` is the value of `item_ids[n]`.
Result<MemoryHealthExport> get_memory_health(const sql::Connection& db);

// `old_unconfirmed_count` is the one part of the health that moves with the clock alone: it
// counts active items whose age text is below the threshold `datetime('now', '-90 days')`. The
// smallest age text not below it now (nothing when there is none): the count stays as it is
// while the threshold does not pass it and the capsule does not change. Asked before the health
// it guards, so an item cannot cross between the two unseen.
Result<std::optional<std::string>> next_item_to_grow_old(const sql::Connection& db);
// The threshold at `now`, as the database writes it ("YYYY-MM-DD HH:MM:SS", UTC).
std::string old_unconfirmed_threshold(std::chrono::system_clock::time_point now);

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
