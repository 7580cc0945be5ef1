#pragma once
// The conflict policy of saved memory: at most one active item per key, scope and scope id. The
// item just made active wins; every other active item with the same triple is deprecated, and
// both sides get a decision that names the occasion (`reason`).
//
//   auto deprecated = resolve_saved_memory_conflicts(db, item_id, "update_item");
//
// Runs on the caller's connection and inside the caller's transaction; it opens, begins and
// commits nothing.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/sqlite.h"

namespace qm {

// The ids it deprecated, highest first (empty when the item is not active or has no rival), or
// "ERR_NOT_FOUND: saved memory item does not exist", or the database's text.
Result<std::vector<std::int64_t>> resolve_saved_memory_conflicts(const sql::Connection& db,
                                                                 std::int64_t item_id,
                                                                 std::string_view reason);

}  // namespace qm
