/*
 * Lists and creates fragments, which are rows of the annotations table with kind "fragment".
 * Creation hands the checks and the insert to create_annotation, then reads the row again to add
 * the project and thread names. Both queries start from the same column list and differ in their
 * joins: the listing drops rows without a project or thread, the read-back keeps them.
 */
#include "knowledge/fragments.h"

#include "knowledge/annotations.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

// Ends in a comma: each query must append project_name and thread_title, in the shape map_row
// reads. A fragment on a thread gets a NULL message_id, as its target_id is a thread's id.
constexpr std::string_view kFragmentColumns =
    "SELECT a.id, a.project_id, a.thread_id, "
    "CASE WHEN a.target_type = 'message' THEN a.target_id ELSE NULL END AS message_id, "
    "a.title, a.note, a.tags, a.created_at, ";

}  // namespace

Result<std::vector<MemoryFragment>> list_memory_fragments(
    const sql::Connection& db, const std::optional<std::int64_t>& project_id,
    const std::optional<std::string>& tag_query) {
  std::string query = std::string(kFragmentColumns) +
                      "p.name AS project_name, t.title AS thread_title FROM annotations a "
                      "JOIN projects p ON p.id = a.project_id JOIN threads t ON t.id = a.thread_id "
                      "WHERE a.kind = 'fragment'";
  // The plain ? marks are numbered as they appear in the text, so each value must be pushed in the
  // same order as its clause is added.
  std::vector<sql::Param> params;
  if (project_id) {
    query += " AND a.project_id = ?";
    params.emplace_back(*project_id);
  }
  if (tag_query) {
    // Matches anywhere in the text, so "art" also finds "start"; % and _ in the query act as
    // wildcards, and rows with NULL tags never match.
    query += " AND a.tags LIKE ?";
    params.emplace_back("%" + *tag_query + "%");
  }
  query += " ORDER BY a.created_at DESC, a.id DESC";
  auto st = db.prepare(query);
  if (!st) return st.failure();
  return sql::query_rows(*st, std::span<const sql::Param>(params), map_row<MemoryFragment>);
}

Result<MemoryFragment> create_memory_fragment(const sql::Connection& db, std::int64_t project_id,
                                              std::int64_t thread_id,
                                              const std::optional<std::int64_t>& message_id,
                                              const std::string& title,
                                              const std::optional<std::string>& note,
                                              const std::optional<std::string>& tags) {
  (void)project_id;  // the stored project comes from the target, whatever the page passed
  // With a message given, thread_id is not used at all.
  auto stored = message_id
                    ? create_annotation(db, "message", *message_id, title, note, tags, "fragment")
                    : create_annotation(db, "thread", thread_id, title, note, tags, "fragment");
  if (!stored) return stored.failure();
  // The row just stored, by its id, with the names of its own project and thread (empty when
  // one of them has gone since, so a stored fragment is always answered).
  auto st = db.prepare(std::string(kFragmentColumns) +
                       "coalesce(p.name, '') AS project_name, coalesce(t.title, '') AS "
                       "thread_title FROM annotations a "
                       "LEFT JOIN projects p ON p.id = a.project_id "
                       "LEFT JOIN threads t ON t.id = a.thread_id WHERE a.id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{stored->id}}, map_row<MemoryFragment>);
}

}  // namespace qm
