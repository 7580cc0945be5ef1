/*
 * Deprecates the active rows that share a given item's key, scope and scope id, and records a
 * decision on both sides. The item's own row is read first and its values become the parameters of
 * the rival search; each id found there gets an update and a decision, and the winner gets one
 * decision at the end. The first failing statement ends the work with its error, and rows changed
 * before it stay changed unless the caller rolls back.
 */
#include "memory/conflict_policy.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "memory/saved_memory_decisions.h"
#include "memory/saved_memory_rules.h"

namespace qm {
namespace {

struct ConflictKey {
  std::string key;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::string status;
};

Result<ConflictKey> map_conflict_key(sqlite3_stmt* row) {
  ConflictKey k;
  std::string error;
  if (!sql::read_column(row, 0, k.key, error) || !sql::read_column(row, 1, k.scope, error) ||
      !sql::read_column(row, 2, k.scope_id, error) || !sql::read_column(row, 3, k.status, error)) {
    return fail(std::move(error));
  }
  return k;
}

// A failed query and a missing row are told apart: the first passes on the database's error, the
// second becomes kSavedItemNotFound.
Result<ConflictKey> query_item_conflict_key_row(const sql::Connection& db, std::int64_t item_id) {
  auto st = db.prepare("SELECT key, scope, scope_id, status FROM saved_memory_items WHERE id = ?1");
  if (!st) return st.failure();
  auto row = sql::optional_row(sql::query_single_row(*st, {item_id}, map_conflict_key));
  if (!row) return row.failure();
  if (!*row) return fail(std::string(kSavedItemNotFound));
  return std::move(**row);
}

}  // namespace

Result<std::vector<std::int64_t>> resolve_saved_memory_conflicts(const sql::Connection& db,
                                                                 std::int64_t item_id,
                                                                 std::string_view reason) {
  auto touched = query_item_conflict_key_row(db, item_id);
  if (!touched) return touched.failure();
  // An item that is not active cannot win, so it deprecates nothing and gets no decision.
  if (touched->status != "active") return std::vector<std::int64_t>{};

  // In SQL a comparison with NULL is not true, so two null scope ids need their own IS NULL test.
  // With scope_id 7 only rows holding 7 match; with null only null rows do.
  auto select = db.prepare(
      "SELECT id FROM saved_memory_items WHERE id != ?1 AND status = 'active' AND key = ?2 "
      "AND scope = ?3 AND ((scope_id IS NULL AND ?4 IS NULL) OR scope_id = ?4) "
      "ORDER BY id DESC");
  if (!select) return select.failure();
  std::vector<sql::Param> params{item_id, touched->key, touched->scope};
  if (touched->scope_id) {
    params.emplace_back(*touched->scope_id);
  } else {
    params.emplace_back(nullptr);
  }
  // The ids are collected before the first update, since the updates change the status this query
  // filters on.
  auto rivals =
      sql::query_rows(*select, params, [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
  if (!rivals) return rivals.failure();
  if (rivals->empty()) return std::vector<std::int64_t>{};

  for (const std::int64_t rival : *rivals) {
    auto update = db.prepare(
        "UPDATE saved_memory_items SET status = 'deprecated', "
        "updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) WHERE id = ?1");
    if (!update) return update.failure();
    const sql::Param id[] = {rival};
    if (auto bound = update->bind_all(id); !bound) return bound.failure();
    if (auto ran = update->run(); !ran) return ran.failure();
    const nlohmann::json loser = {{"reason", reason}, {"winner_item_id", item_id}};
    if (auto s = insert_saved_memory_decision(
            db, rival, "auto_deprecated_conflict",
            "Deprecated due to conflict with a newer active item.", loser);
        !s) {
      return s.failure();
    }
  }
  // The ids are copied into the decision here, before the return below moves them out.
  const nlohmann::json winner = {{"deprecated_item_ids", *rivals}, {"reason", reason}};
  if (auto s = insert_saved_memory_decision(
          db, item_id, "conflict_resolution_winner",
          "Won deterministic conflict resolution for matching key/scope.", winner);
      !s) {
    return s.failure();
  }
  return std::move(*rivals);
}

}  // namespace qm
