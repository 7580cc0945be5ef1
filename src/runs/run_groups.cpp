/*
 * Stores run groups and their items, and reads them back singly or as pages. Both single-group
 * lookups end in one helper that loads the group and then its items, so they return the same
 * shape. The two list functions build their SQL text and parameter list side by side, and the two
 * must grow in the same order because the placeholders are unnumbered. A group that does not exist
 * is an empty optional, kept apart from a database failure.
 */
#include "runs/run_groups.h"

#include <string_view>
#include <utility>

#include "records/record.h"
#include "runs/optional_param.h"
#include "runs/run_store.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

// Reads the group before its items, so an unknown id ends early with an empty optional, while a
// known group without items still comes back, with an empty list. Items run oldest first, and the
// id settles equal timestamps so the order stays stable.
Result<std::optional<RunGroupWithItems>> read_group_with_items(const sql::Connection& db,
                                                               std::int64_t group_id) {
  auto group_st = db.prepare(
      "SELECT id, group_type, prompt_snapshot, context_snapshot, created_at FROM run_groups "
      "WHERE id = ?1");
  if (!group_st) return group_st.failure();
  auto group = sql::optional_row(
      sql::query_single_row(*group_st, {sql::Param{group_id}}, map_row<RunGroup>));
  if (!group) return group.failure();
  if (!*group) return std::optional<RunGroupWithItems>();

  auto items_st = db.prepare(
      "SELECT id, run_group_id, run_id, provider, model, status, created_at FROM run_group_items "
      "WHERE run_group_id = ?1 ORDER BY created_at ASC, id ASC");
  if (!items_st) return items_st.failure();
  auto items = sql::query_rows(*items_st, {sql::Param{group_id}}, map_row<RunGroupItem>);
  if (!items) return items.failure();
  return std::optional<RunGroupWithItems>(RunGroupWithItems{std::move(**group), std::move(*items)});
}

}  // namespace

// The insert names no created_at, so that column takes its default from the table.
Result<std::int64_t> create_run_group(const sql::Connection& db, const CreateRunGroupRequest& req) {
  auto st = db.prepare(
      "INSERT INTO run_groups (group_type, prompt_snapshot, context_snapshot) VALUES (?1, ?2, ?3)");
  if (!st) return st.failure();
  if (auto bound = bind_fields(*st, req); !bound) return bound.failure();
  if (auto done = st->run(); !done) return done.failure();
  return db.last_insert_rowid();
}

// Adds one item and answers the item's id, not the group's.
Result<std::int64_t> append_run_group_item(const sql::Connection& db,
                                           const AppendRunGroupItemRequest& req) {
  auto st = db.prepare(
      "INSERT INTO run_group_items (run_group_id, run_id, provider, model, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return st.failure();
  if (auto bound = bind_fields(*st, req); !bound) return bound.failure();
  if (auto done = st->run(); !done) return done.failure();
  return db.last_insert_rowid();
}

Result<std::optional<RunGroupWithItems>> get_run_group(const sql::Connection& db,
                                                       std::int64_t group_id) {
  return read_group_with_items(db, group_id);
}

// Finds the group through its items, then loads it whole. If a run is in item 4 of group 9 and
// item 7 of group 2, group 9 is returned; a run in no group gives an empty optional.
Result<std::optional<RunGroupWithItems>> get_run_group_for_run(const sql::Connection& db,
                                                               std::int64_t run_id) {
  // The lowest item id is the group the run joined first; asked for, not left to an index.
  auto st =
      db.prepare("SELECT run_group_id FROM run_group_items WHERE run_id = ?1 ORDER BY id LIMIT 1");
  if (!st) return st.failure();
  auto group_id = sql::optional_row(sql::query_single_row(
      *st, {sql::Param{run_id}}, [](sqlite3_stmt* row) { return sql::column_i64(row, 0); }));
  if (!group_id) return group_id.failure();
  if (!*group_id) return std::optional<RunGroupWithItems>();
  return read_group_with_items(db, **group_id);
}

// Lists groups newest first without their items. With no group_type the filter is left out and
// groups of every type are listed.
Result<std::vector<RunGroup>> list_run_groups(const sql::Connection& db,
                                              const ListRunGroupsRequest& req) {
  std::string query =
      "SELECT id, group_type, prompt_snapshot, context_snapshot, created_at FROM run_groups";
  std::vector<sql::Param> params;
  if (req.group_type) {
    query += " WHERE group_type = ?";
    params.push_back(optional_param(req.group_type));
  }
  query += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
  // Limit and offset must be added last, since their placeholders close the query. With a type
  // filter the order is type, limit, offset; without it, limit then offset.
  params.emplace_back(req.limit.value_or(kDefaultListLimit));
  params.emplace_back(req.offset.value_or(kDefaultListOffset));

  auto st = db.prepare(query);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<RunGroup>);
}

// Summarises each model comparison in one row. The left joins keep a group without items, with
// counts of 0 and NULL for the three MIN columns. Runs in any other status count as items but in
// none of the three sums, so the sums can fall short of item_count. Each MIN is taken on its own:
// runs 8 (project 5, thread 2) and 9 (project 3, thread 4) give run 8, project 3, thread 2.
Result<std::vector<ComparisonGroup>> list_comparison_groups(
    const sql::Connection& db, const ListComparisonGroupsRequest& req) {
  std::string query =
      "SELECT rg.id, rg.created_at, COUNT(rgi.id) AS item_count, "
      "SUM(CASE WHEN r.status = 'succeeded' THEN 1 ELSE 0 END) AS succeeded_count, "
      "SUM(CASE WHEN r.status = 'failed' THEN 1 ELSE 0 END) AS failed_count, "
      "SUM(CASE WHEN r.status = 'queued' THEN 1 ELSE 0 END) AS queued_count, "
      "MIN(rgi.run_id) AS sample_run_id, MIN(r.project_id) AS project_id, "
      "MIN(r.thread_id) AS thread_id "
      "FROM run_groups rg "
      "LEFT JOIN run_group_items rgi ON rgi.run_group_id = rg.id "
      "LEFT JOIN runs r ON r.id = rgi.run_id "
      "WHERE rg.group_type = 'model_comparison'";
  std::vector<sql::Param> params;
  // Two independent tests: one run of the group may carry the project, another the thread.
  const auto member_run_with = [&](std::string_view column, std::int64_t value) {
    // The test sits in a subquery because filtering the joined rows would shrink the counts: a
    // group of three runs with one in the project still reports three items. The column name goes
    // into the SQL as text, so it must stay a fixed literal, while the value is bound.
    query +=
        " AND EXISTS (SELECT 1 FROM run_group_items x JOIN runs xr ON xr.id = x.run_id "
        "WHERE x.run_group_id = rg.id AND xr.";
    query += column;
    query += " = ?)";
    params.emplace_back(value);
  };
  // With either filter set, a group without items drops out, as it has no run to match.
  if (req.project_id) member_run_with("project_id", *req.project_id);
  if (req.thread_id) member_run_with("thread_id", *req.thread_id);
  query +=
      " GROUP BY rg.id, rg.created_at ORDER BY rg.created_at DESC, rg.id DESC LIMIT ? OFFSET ?";
  params.emplace_back(req.limit.value_or(kDefaultListLimit));
  params.emplace_back(req.offset.value_or(kDefaultListOffset));

  auto st = db.prepare(query);
  if (!st) return st.failure();
  return sql::query_rows(*st, params, map_row<ComparisonGroup>);
}

}  // namespace qm
