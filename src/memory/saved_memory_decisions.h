#pragma once
// The decision history of saved memory items: one row per change, never updated or deleted.
//
//   insert_saved_memory_decision(db, item_id, "created", "Created saved memory item.", details)
//
// The writer runs on the caller's connection, inside whatever transaction the caller holds (the
// item operations, the conflict policy, applying a proposal, the import of account memory).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

// `details` is stored as compact JSON text with its object members in byte order; none stores
// NULL. Answers the database's text on failure (an unknown item fails its foreign key on the
// memory connections, which enforce them).
Status insert_saved_memory_decision(const sql::Connection& db, std::int64_t item_id,
                                    std::string_view action, std::string_view summary,
                                    const std::optional<nlohmann::json>& details);

// The decisions of one item, newest first; limit 200 and offset 0 when absent, both passed to the
// database as given. An item without decisions, or without a row, gives an empty list.
Result<std::vector<SavedMemoryDecision>> list_saved_memory_decisions(
    const sql::Connection& db, const ListSavedMemoryDecisionsRequest& req);

}  // namespace qm
