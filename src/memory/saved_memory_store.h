#pragma once
// The store of saved memory items: the five operations behind the saved-memory commands.
//
//   auto id = create_saved_memory_item(db, req);       // active; decision "created"
//   auto items = list_saved_memory_items(db, filter);  // pinned first, newest first
//   update_saved_memory_item(db, id, changes);         // decision "updated"
//   confirm_saved_memory_item(db, id);                 // decision "confirmed"
//   deprecate_saved_memory_item(db, id);               // decision "deprecated_manual"
//
// Every check runs before the first write. Each writing operation runs in one transaction on the
// caller's connection (a part of the caller's own, when it holds one) together with the conflict
// policy and its decision rows, so a failure part-way leaves the capsule as it was: no item
// without its decision, no half-applied policy.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "memory/memory_records.h"
#include "storage/sqlite.h"

namespace qm {

Result<std::int64_t> create_saved_memory_item(const sql::Connection& db,
                                              const CreateSavedMemoryItemRequest& req);
Result<std::vector<SavedMemoryItem>> list_saved_memory_items(
    const sql::Connection& db, const ListSavedMemoryItemsRequest& req);
Status update_saved_memory_item(const sql::Connection& db, std::int64_t item_id,
                                const UpdateSavedMemoryItemRequest& req);
Status confirm_saved_memory_item(const sql::Connection& db, std::int64_t item_id);
Status deprecate_saved_memory_item(const sql::Connection& db, std::int64_t item_id);

}  // namespace qm
