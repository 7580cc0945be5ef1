#pragma once
// Evidence sets (curations) and their items: named, user-ordered collections of messages. Each
// operation works on the open capsule's connection, with foreign keys enforced: deleting a set or
// a cited message takes its items along, and an item for a missing set, message or group is
// refused ("FOREIGN KEY constraint failed").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "knowledge/knowledge_records.h"
#include "storage/sqlite.h"

namespace qm {

// Newest first.
Result<std::vector<Curation>> list_curations(const sql::Connection& db);
// Stores the name unchanged with the clock's time and answers the new set.
Result<Curation> create_curation(const sql::Connection& db, const std::string& name,
                                 const std::optional<std::string>& description);
// An absent name or description keeps the current one; "Curation not found" for a missing set.
Status update_curation(const sql::Connection& db, std::int64_t id,
                       const std::optional<std::string>& name,
                       const std::optional<std::string>& description);
Status delete_curation(const sql::Connection& db, std::int64_t id);

// The set's items with their messages, by sort order, then newest first.
Result<std::vector<CurationItemView>> list_curation_items(const sql::Connection& db,
                                                          std::int64_t curation_id);
// Without a sort order the item goes after the set's highest (0 in an empty set).
Status add_curation_item(const sql::Connection& db, std::int64_t curation_id,
                         const std::optional<std::int64_t>& group_id,
                         std::int64_t source_message_id, const std::optional<std::string>& note,
                         const std::optional<std::int64_t>& sort_order);
Status remove_curation_item(const sql::Connection& db, std::int64_t item_id);
// Gives the listed items of the set the positions 0, 1, 2, ... in one transaction; ids of other
// sets change nothing.
Status reorder_curation_items(const sql::Connection& db, std::int64_t curation_id,
                              const std::vector<std::int64_t>& ordered_item_ids);

}  // namespace qm
