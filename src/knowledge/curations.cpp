/*
 * Runs the SQL behind evidence sets and their items on a connection the caller passes in,
 * preparing its statements afresh on each call. Reads turn rows into records through map_row,
 * while single writes go through run_curation_change, which binds by position. Updating a set and
 * adding an item without a position first read what is stored and derive the written values from
 * it. Reordering is the one operation that opens a transaction, since it changes many rows that
 * belong together. A failed prepare, bind or step goes back to the caller as the Result or Status.
 */
#include "knowledge/curations.h"

#include "platform/time_text.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

// Runs one statement that changes rows, binding ?1.. in order.
Status run_curation_change(const sql::Connection& db, std::string_view statement,
                           std::initializer_list<sql::Param> params) {
  auto st = db.prepare(statement);
  if (!st) return st.failure();
  // The span only views the list's array, which lives until the caller's full expression ends, so
  // it must not be kept beyond this call.
  if (auto bound = st->bind_all(std::span<const sql::Param>(params.begin(), params.size()));
      !bound) {
    return bound;
  }
  return st->run();
}

// An absent value is bound as SQL NULL, while an empty string stays an empty string.
sql::Param curation_param(const std::optional<std::string>& value) {
  return value ? sql::Param{*value} : sql::Param{nullptr};
}
sql::Param curation_param(const std::optional<std::int64_t>& value) {
  return value ? sql::Param{*value} : sql::Param{nullptr};
}

}  // namespace

// The id settles the order of sets that share the same created_at text.
Result<std::vector<Curation>> list_curations(const sql::Connection& db) {
  auto st = db.prepare(
      "SELECT id, name, description, created_at FROM curations ORDER BY created_at DESC, id DESC");
  if (!st) return st.failure();
  return sql::query_rows(*st, {}, map_row<Curation>);
}

Result<Curation> create_curation(const sql::Connection& db, const std::string& name,
                                 const std::optional<std::string>& description) {
  // Taken once, so the stored row and the answered record carry the same text.
  const std::string created_at = now_rfc3339_offset();
  if (auto ran = run_curation_change(db,
                                     "INSERT INTO curations (name, description, created_at) "
                                     "VALUES (?1, ?2, ?3)",
                                     {name, curation_param(description), created_at});
      !ran) {
    return ran.failure();
  }
  // Built from the arguments, not read back. The rowid is the connection's latest insert, so no
  // other insert may come between the two.
  return Curation{db.last_insert_rowid(), name, description, created_at};
}

Status update_curation(const sql::Connection& db, std::int64_t id,
                       const std::optional<std::string>& name,
                       const std::optional<std::string>& description) {
  auto st = db.prepare("SELECT id, name, description, created_at FROM curations WHERE id = ?1");
  if (!st) return st.failure();
  // A missing row arrives as an empty optional and other errors stay failures, which is why two
  // checks follow.
  auto current = sql::optional_row(sql::query_single_row(*st, {sql::Param{id}}, map_row<Curation>));
  if (!current) return current.failure();
  if (!*current) return fail("Curation not found");
  const std::string new_name = name.value_or((*current)->name);
  // The UPDATE writes both columns, so absent values are filled from the row just read: with "A"
  // and "old" stored, passing only the description "new" writes "A" and "new". As absent means
  // keep, a description cannot be set back to NULL here.
  const std::optional<std::string> new_description =
      description ? description : (*current)->description;
  return run_curation_change(db, "UPDATE curations SET name = ?1, description = ?2 WHERE id = ?3",
                             {new_name, curation_param(new_description), id});
}

// An id that matches no set deletes nothing, which SQLite does not count as an error.
Status delete_curation(const sql::Connection& db, std::int64_t id) {
  return run_curation_change(db, "DELETE FROM curations WHERE id = ?1", {id});
}

Result<std::vector<CurationItemView>> list_curation_items(const sql::Connection& db,
                                                          std::int64_t curation_id) {
  // The joins are inner, so an item is listed only while its message, session, thread and project
  // rows all exist. The selected columns must stay in step with what map_row reads.
  auto st = db.prepare(
      "SELECT ci.id, ci.curation_id, ci.group_id, ci.source_message_id, ci.note, ci.created_at, "
      "ci.sort_order, t.project_id, s.thread_id, p.name AS project_name, t.title AS thread_title, "
      "m.created_at AS message_created_at, m.role, m.content "
      "FROM curation_items ci "
      "JOIN messages m ON ci.source_message_id = m.id "
      "JOIN sessions s ON m.session_id = s.id "
      "JOIN threads t ON s.thread_id = t.id "
      "JOIN projects p ON t.project_id = p.id "
      "WHERE ci.curation_id = ?1 "
      "ORDER BY ci.sort_order ASC, ci.created_at DESC, ci.id DESC");
  if (!st) return st.failure();
  return sql::query_rows(*st, {sql::Param{curation_id}}, map_row<CurationItemView>);
}

Status add_curation_item(const sql::Connection& db, std::int64_t curation_id,
                         const std::optional<std::int64_t>& group_id,
                         std::int64_t source_message_id, const std::optional<std::string>& note,
                         const std::optional<std::int64_t>& sort_order) {
  const std::string created_at = now_rfc3339_offset();
  std::int64_t position = 0;
  if (sort_order) {
    // Taken as given, without looking for another item at that position; the listing breaks such
    // ties by created_at, then id.
    position = *sort_order;
  } else {
    // An aggregate without GROUP BY answers one row even for an empty set, with NULL as the
    // maximum, hence the optional column.
    auto st = db.prepare("SELECT MAX(sort_order) FROM curation_items WHERE curation_id = ?1");
    if (!st) return st.failure();
    auto highest = sql::query_single_row(*st, {sql::Param{curation_id}}, [](sqlite3_stmt* stmt) {
      return sql::column_optional_i64(stmt, 0);
    });
    if (!highest) return highest.failure();
    // The first star opens the Result, the second the optional: a highest of 4 gives 5, and NULL
    // gives 0.
    position = *highest ? **highest + 1 : 0;
  }
  return run_curation_change(
      db,
      "INSERT INTO curation_items (curation_id, group_id, source_message_id, note, "
      "created_at, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {curation_id, curation_param(group_id), source_message_id, curation_param(note), created_at,
       position});
}

Status remove_curation_item(const sql::Connection& db, std::int64_t item_id) {
  return run_curation_change(db, "DELETE FROM curation_items WHERE id = ?1", {item_id});
}

Status reorder_curation_items(const sql::Connection& db, std::int64_t curation_id,
                              const std::vector<std::int64_t>& ordered_item_ids) {
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return transaction.failure();
  auto st =
      db.prepare("UPDATE curation_items SET sort_order = ?1 WHERE id = ?2 AND curation_id = ?3");
  if (!st) return st.failure();
  // The ids 7, 3, 9 get positions 0, 1, 2. An id listed twice keeps its later position, and items
  // left out keep their old one, which may then equal a new one.
  for (std::size_t i = 0; i < ordered_item_ids.size(); ++i) {
    const sql::Param params[] = {static_cast<std::int64_t>(i), ordered_item_ids[i], curation_id};
    if (auto bound = st->bind_all(params); !bound) return bound;
    if (auto ran = st->run(); !ran) return ran;  // the transaction rolls back as it goes
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the next round.
    st->reset();
  }
  return transaction->commit();
}

}  // namespace qm
