/*
 * Appends decisions to the history of a saved memory item and reads them back in pages. The writer
 * opens no transaction of its own, so a decision stands or falls with the change it describes when
 * the caller holds one.
 */
#include "memory/saved_memory_decisions.h"

#include "memory/memory_json.h"
#include "storage/record_rows.h"

namespace qm {

Status insert_saved_memory_decision(const sql::Connection& db, std::int64_t item_id,
                                    std::string_view action, std::string_view summary,
                                    const std::optional<nlohmann::json>& details) {
  auto st = db.prepare(
      "INSERT INTO saved_memory_decisions (item_id, action, summary, data_json) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!st) return st.failure();
  // Absent details become SQL NULL, not the JSON text of a null.
  const sql::Param data = details ? sql::Param{compact_json_text(*details)} : sql::Param{nullptr};
  const sql::Param params[] = {item_id, std::string(action), std::string(summary), data};
  if (auto bound = st->bind_all(params); !bound) return bound;
  return st->run();
}

Result<std::vector<SavedMemoryDecision>> list_saved_memory_decisions(
    const sql::Connection& db, const ListSavedMemoryDecisionsRequest& req) {
  // Sorting by id gives insertion order reversed, with no ties between pages even when decisions
  // share a created_at.
  auto st = db.prepare(
      "SELECT id, item_id, action, summary, data_json, created_at FROM saved_memory_decisions "
      "WHERE item_id = ?1 ORDER BY id DESC LIMIT ?2 OFFSET ?3");
  if (!st) return st.failure();
  return sql::query_rows(*st, {req.item_id, req.limit.value_or(200), req.offset.value_or(0)},
                         map_row<SavedMemoryDecision>);
}

}  // namespace qm
