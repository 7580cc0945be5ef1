/*
 * Creates, lists, updates, confirms and deprecates saved memory items. Each change runs in one
 * transaction: it writes the item, lets the conflict policy deprecate others if the item is now
 * active, and logs a decision with the result. That order matters, because the policy works from
 * the stored item and the decision names what the policy deprecated. A failure at any step returns
 * before the commit. Listing only reads, and builds its filter from the fields that the request
 * gives.
 */
#include "memory/saved_memory_store.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "memory/conflict_policy.h"
#include "memory/memory_text.h"
#include "memory/saved_memory_decisions.h"
#include "memory/saved_memory_rules.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// UTC time as fixed-width text with milliseconds, so text order is time order, which the listing's
// sort by updated_at relies on. It is an SQL expression and has to be part of the statement text;
// bound as a parameter it would be stored literally.
constexpr std::string_view kNow = "(strftime('%Y-%m-%dT%H:%M:%fZ','now'))";

// An absent value binds as SQL NULL.
template <class T>
sql::Param param_of(const std::optional<T>& value) {
  if (!value) return nullptr;
  return sql::Param{*value};
}

// Flags are bound as the integers 0 and 1, both when stored and when the listing compares them.
sql::Param param_of_bool(bool value) {
  return std::int64_t{value ? 1 : 0};
}

// Succeeds even when no row matches; confirm and deprecate therefore look at db.changes()
// afterwards.
Status run_statement(const sql::Connection& db, std::string_view text,
                     std::span<const sql::Param> params) {
  auto st = db.prepare(text);
  if (!st) return st.failure();
  if (auto bound = st->bind_all(params); !bound) return bound;
  return st->run();
}

// An empty list is kept as an empty array, so "nothing deprecated" is recorded explicitly.
nlohmann::json conflicts_details(const std::vector<std::int64_t>& deprecated) {
  return nlohmann::json{{"conflicts_deprecated", deprecated}};
}

// The stored half of the scope-id rule, which an update combines with the fields it changes.
struct ItemScope {
  std::string scope;
  std::optional<std::int64_t> scope_id;
};

// A missing item is a success with an empty optional, which the update turns into its "not found"
// refusal.
Result<std::optional<ItemScope>> read_item_scope(const sql::Connection& db, std::int64_t item_id) {
  auto st = db.prepare("SELECT scope, scope_id FROM saved_memory_items WHERE id = ?1");
  if (!st) return st.failure();
  return sql::optional_row(
      sql::query_single_row(*st, {item_id}, [](sqlite3_stmt* row) -> Result<ItemScope> {
        ItemScope s;
        std::string error;
        if (!sql::read_column(row, 0, s.scope, error) ||
            !sql::read_column(row, 1, s.scope_id, error)) {
          return fail(std::move(error));
        }
        return s;
      }));
}

// Whether the update names any column: a null counts only for the five nullable fields.
bool update_names_a_field(const UpdateSavedMemoryItemRequest& r) {
  // Has to cover the same fields as store_item_update. A field left out here would make an update
  // of that field alone succeed without writing.
  return r.type || r.scope || !r.scope_id.is_keep() || r.key || r.value ||
         !r.confidence.is_keep() || r.status || r.source_kind || !r.source_id.is_keep() ||
         !r.tags.is_keep() || !r.expires_at.is_keep() || r.pinned;
}

template <class T>
sql::Param param_of(const TriState<T>& value) {
  // For fields the update sets or clears. A kept field must be tested with is_keep first and not
  // be assigned, since its column has to stay as it is.
  return param_of(value.as_optional());
}

// Writes the columns the update names, and the update time.
Status store_item_update(const sql::Connection& db, std::int64_t item_id,
                         const UpdateSavedMemoryItemRequest& req) {
  std::string sets;
  std::vector<sql::Param> params;
  params.reserve(16);
  // Adds one "?" and one parameter together, so placeholders and values stay in step by position.
  // An update of type and pinned gives "type = ?, pinned = ?", followed by updated_at, which takes
  // no parameter, and the item id for the WHERE clause.
  const auto assign = [&](std::string_view column, sql::Param value) {
    if (!sets.empty()) sets += ", ";
    sets += column;
    sets += " = ?";
    params.emplace_back(std::move(value));
  };
  if (req.type) assign("type", *req.type);
  if (req.scope) assign("scope", *req.scope);
  if (!req.scope_id.is_keep()) assign("scope_id", param_of(req.scope_id));
  if (req.key) assign("key", *req.key);
  if (req.value) assign("value", *req.value);
  if (!req.confidence.is_keep()) assign("confidence", param_of(req.confidence));
  if (req.status) assign("status", *req.status);
  if (req.source_kind) assign("source_kind", *req.source_kind);
  if (!req.source_id.is_keep()) assign("source_id", param_of(req.source_id));
  if (!req.tags.is_keep()) assign("tags", param_of(req.tags));
  if (!req.expires_at.is_keep()) assign("expires_at", param_of(req.expires_at));
  if (req.pinned) assign("pinned", param_of_bool(*req.pinned));
  // The leading comma needs at least one assignment before it; update_saved_memory_item ensures
  // that by returning early when no field is named.
  sets += ", updated_at = ";
  sets += kNow;
  // Comes last because the id's placeholder is the last one in the statement.
  params.emplace_back(item_id);
  return run_statement(db, "UPDATE saved_memory_items SET " + sets + " WHERE id = ?", params);
}

struct StatusKey {
  std::string status;
  std::string key;
};

// Here a missing row is a failure, not an empty result: the update has already found the item in
// the same transaction.
Result<StatusKey> read_item_status_key(const sql::Connection& db, std::int64_t item_id) {
  auto st = db.prepare("SELECT status, key FROM saved_memory_items WHERE id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {item_id}, [](sqlite3_stmt* row) -> Result<StatusKey> {
    StatusKey sk;
    std::string error;
    if (!sql::read_column(row, 0, sk.status, error) || !sql::read_column(row, 1, sk.key, error)) {
      return fail(std::move(error));
    }
    return sk;
  });
}

// An item that is active after the update settles its conflicts; the decision log records the
// update with what it deprecated.
Status record_item_update(const sql::Connection& db, std::int64_t item_id) {
  // Read back after the UPDATE, so the status and key are the stored ones whether or not the
  // request named them.
  auto now_stored = read_item_status_key(db, item_id);
  if (!now_stored) return now_stored.failure();

  std::vector<std::int64_t> deprecated;
  // A deprecated item does not run the policy, and its decision records an empty list. Any update
  // of an active item runs it, even one that changes only the tags.
  if (now_stored->status == "active") {
    auto resolved = resolve_saved_memory_conflicts(db, item_id, "update_item");
    if (!resolved) return resolved.failure();
    deprecated = std::move(*resolved);
  }
  const nlohmann::json details = {{"conflicts_deprecated", deprecated},
                                  {"key", now_stored->key},
                                  {"status", now_stored->status}};
  return insert_saved_memory_decision(db, item_id, "updated", "Updated saved memory item.",
                                      details);
}

}  // namespace

// The request is checked before the transaction begins, so a refused one never touches the
// database. Absent fields get their defaults here: source_kind "manual" and not pinned.
Result<std::int64_t> create_saved_memory_item(const sql::Connection& db,
                                              const CreateSavedMemoryItemRequest& req) {
  if (auto s = validate_memory_type(req.type); !s) return s.failure();
  if (auto s = validate_memory_scope(req.scope); !s) return s.failure();
  if (is_blank(req.key)) return fail(std::string(kEmptyKey));
  if (is_blank(req.value)) return fail(std::string(kEmptyValue));
  if (auto s = validate_scope_id_rule(req.scope, req.scope_id); !s) return s.failure();

  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();

  const sql::Param params[] = {req.type,
                               req.scope,
                               param_of(req.scope_id),
                               req.key,
                               req.value,
                               param_of(req.confidence),
                               req.source_kind.value_or("manual"),
                               param_of(req.source_id),
                               param_of(req.tags),
                               param_of(req.expires_at),
                               param_of_bool(req.pinned.value_or(false))};
  // The status is fixed to active, which is why the conflict policy below runs without a check.
  if (auto s = run_statement(
          db,
          "INSERT INTO saved_memory_items (type, scope, scope_id, key, value, confidence, status, "
          "source_kind, source_id, tags, expires_at, pinned) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active', ?7, ?8, ?9, ?10, ?11)",
          params);
      !s) {
    return s.failure();
  }
  // Taken before the decision is inserted, as that insert would change the connection's last row
  // id.
  const std::int64_t id = db.last_insert_rowid();
  auto deprecated = resolve_saved_memory_conflicts(db, id, "create_active_item");
  if (!deprecated) return deprecated.failure();
  if (auto s = insert_saved_memory_decision(db, id, "created", "Created saved memory item.",
                                            conflicts_details(*deprecated));
      !s) {
    return s.failure();
  }
  if (auto s = tx->commit(); !s) return s.failure();
  return id;
}

Result<std::vector<SavedMemoryItem>> list_saved_memory_items(
    const sql::Connection& db, const ListSavedMemoryItemsRequest& req) {
  // A misspelled filter word is refused, because it would otherwise look like an empty list.
  if (req.scope) {
    if (auto s = validate_memory_scope(*req.scope); !s) return s.failure();
  }
  if (req.status && !is_item_status(*req.status)) return fail(std::string(kInvalidItemStatus));
  if (req.type) {
    if (auto s = validate_memory_type(*req.type); !s) return s.failure();
  }

  std::string where;
  std::vector<sql::Param> params;
  params.reserve(16);
  // The first condition brings the WHERE and later ones an AND. With scope and pinned given, the
  // clause is "WHERE scope = ? AND pinned = ?", and without filters it stays empty and every item
  // qualifies.
  const auto add = [&](std::string_view condition, sql::Param value) {
    where += where.empty() ? "WHERE " : " AND ";
    where += condition;
    params.emplace_back(std::move(value));
  };
  if (req.scope) add("scope = ?", *req.scope);
  if (req.scope_id) add("scope_id = ?", *req.scope_id);
  if (req.type) add("type = ?", *req.type);
  if (req.status) add("status = ?", *req.status);
  if (req.pinned) add("pinned = ?", param_of_bool(*req.pinned));
  // Limit and offset follow the filter values because their placeholders end the statement.
  params.emplace_back(req.limit.value_or(200));
  params.emplace_back(req.offset.value_or(0));

  std::string text =
      "SELECT id, type, scope, scope_id, key, value, confidence, status, source_kind, source_id, "
      "tags, expires_at, pinned, created_at, updated_at, last_confirmed_at FROM "
      "saved_memory_items ";
  text += where;
  // Pinned items come first, then the most recently updated. The id breaks ties between equal
  // times, so the order is fully determined from page to page.
  text += " ORDER BY pinned DESC, updated_at DESC, id DESC LIMIT ? OFFSET ?";
  auto st = db.prepare(text);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<SavedMemoryItem>);
}

// Words that can be judged alone are checked before the transaction; the scope-id rule waits until
// the stored row is read, since the request may name only one half of the pair.
Status update_saved_memory_item(const sql::Connection& db, std::int64_t item_id,
                                const UpdateSavedMemoryItemRequest& req) {
  if (req.type) {
    if (auto s = validate_memory_type(*req.type); !s) return s;
  }
  if (req.scope) {
    if (auto s = validate_memory_scope(*req.scope); !s) return s;
  }
  if (req.status && !is_item_status(*req.status)) return fail(std::string(kInvalidItemStatus));

  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();

  // The item is looked up before the blank checks, so an unknown id is reported as not found even
  // if the new key is blank.
  auto current = read_item_scope(db, item_id);
  if (!current) return current.failure();
  if (!*current) return fail(std::string(kSavedItemNotFound));
  if (req.key && is_blank(*req.key)) return fail(std::string(kEmptyKey));
  if (req.value && is_blank(*req.value)) return fail(std::string(kEmptyValue));
  // An update that names no field succeeds for an existing item and leaves its updated_at and
  // decision history as they were.
  if (!update_names_a_field(req)) return {};

  // The rule is checked on the pair as it will be after the update. For an item stored as project
  // with scope_id 7, changing only the scope to "global" is refused because 7 would remain; the
  // request must also set scope_id to null.
  const std::string& scope_after = req.scope ? *req.scope : (*current)->scope;
  const std::optional<std::int64_t> scope_id_after =
      req.scope_id.is_keep() ? (*current)->scope_id : req.scope_id.as_optional();
  if (auto s = validate_scope_id_rule(scope_after, scope_id_after); !s) return s;

  if (auto s = store_item_update(db, item_id, req); !s) return s;
  if (auto s = record_item_update(db, item_id); !s) return s;
  return tx->commit();
}

// Confirming also makes a deprecated item active again, so the conflict policy runs just as it
// does for a new item.
Status confirm_saved_memory_item(const sql::Connection& db, std::int64_t item_id) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();
  const sql::Param id[] = {item_id};
  if (auto s = run_statement(db,
                             "UPDATE saved_memory_items SET status = 'active', "
                             "last_confirmed_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')), "
                             "updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) WHERE id = ?1",
                             id);
      !s) {
    return s;
  }
  // SQLite counts matched rows even when their values do not change, so 0 means that no item has
  // this id.
  if (db.changes() == 0) return fail(std::string(kSavedItemNotFound));
  auto deprecated = resolve_saved_memory_conflicts(db, item_id, "confirm_item");
  if (!deprecated) return deprecated.failure();
  if (auto s = insert_saved_memory_decision(
          db, item_id, "confirmed", "Confirmed saved memory item and applied conflict policy.",
          conflicts_details(*deprecated));
      !s) {
    return s;
  }
  return tx->commit();
}

// The item is no longer active afterwards, so no conflict policy runs and the decision is stored
// without details. Repeating it on a deprecated item succeeds and logs another decision.
Status deprecate_saved_memory_item(const sql::Connection& db, std::int64_t item_id) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return tx.failure();
  const sql::Param id[] = {item_id};
  if (auto s = run_statement(db,
                             "UPDATE saved_memory_items SET status = 'deprecated', "
                             "updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) WHERE id = ?1",
                             id);
      !s) {
    return s;
  }
  // Checked before the decision is inserted, because that insert would change the count.
  if (db.changes() == 0) return fail(std::string(kSavedItemNotFound));
  if (auto s = insert_saved_memory_decision(db, item_id, "deprecated_manual",
                                            "Manually deprecated saved memory item.", std::nullopt);
      !s) {
    return s;
  }
  return tx->commit();
}

}  // namespace qm
