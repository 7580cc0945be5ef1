/*
 * Stores, deletes and lists annotations attached to messages, threads, projects, curations and
 * curation items. On creation the target's project and thread are looked up and saved in the
 * annotation's own row, which lets the global list filter by them without joins. Creating checks
 * the type and the target's existence before resolving that scope, then inserts and reads the new
 * row back. Both lists build their SQL from the same column text and ordering and run it through
 * one helper. Caller values are bound as parameters, and database failures are mostly handed back
 * unchanged.
 */
#include "knowledge/annotations.h"

#include <array>
#include <string_view>

#include "base/echoed_text.h"
#include "knowledge/unicode_text.h"
#include "storage/record_rows.h"

namespace qm {
namespace {

// Shared by every query whose rows go to map_row<Annotation>, so the columns must keep fitting
// that mapping. The blank at the end lets a WHERE clause follow directly.
constexpr std::string_view kAnnotationColumns =
    "SELECT id, target_type, target_id, project_id, thread_id, title, note, tags, kind, "
    "created_at, updated_at FROM annotations ";
// Rows with the same second come newest first.
constexpr std::string_view kNewestFirst = " ORDER BY created_at DESC, id DESC";

struct TargetTable {
  std::string_view target_type;
  std::string_view exists_query;
  std::string_view label;
};

// The target types that can be annotated. A new one needs an entry here and a branch in
// resolve_target_scope, otherwise creation ends with the unsupported failure.
constexpr std::array kTargets = {
    TargetTable{"message", "SELECT EXISTS(SELECT 1 FROM messages WHERE id = ?1)", "Message"},
    TargetTable{"thread", "SELECT EXISTS(SELECT 1 FROM threads WHERE id = ?1)", "Thread"},
    TargetTable{"project", "SELECT EXISTS(SELECT 1 FROM projects WHERE id = ?1)", "Project"},
    TargetTable{"curation", "SELECT EXISTS(SELECT 1 FROM curations WHERE id = ?1)", "Curation"},
    TargetTable{"curation_item", "SELECT EXISTS(SELECT 1 FROM curation_items WHERE id = ?1)",
                "Curation item"},
};

// Compares exactly, case included. The result points into the constant table and needs no release;
// null means the type is not supported.
const TargetTable* target_table(const std::string& target_type) {
  for (const auto& target : kTargets) {
    if (target.target_type == target_type) return &target;
  }
  return nullptr;
}

Failure unsupported(const std::string& target_type) {
  return fail("Unsupported target_type: " + echoed(target_type));
}

// A message row is not read for its project: the path goes from message to session to thread, and
// the thread names the project.
Result<TargetScope> message_scope(const sql::Connection& db, std::int64_t message_id) {
  auto st = db.prepare(
      "SELECT t.project_id, t.id FROM messages m JOIN sessions s ON m.session_id = s.id "
      "JOIN threads t ON s.thread_id = t.id WHERE m.id = ?1");
  if (!st) return st.failure();
  return sql::query_single_row(*st, {sql::Param{message_id}},
                               [](sqlite3_stmt* stmt) -> Result<TargetScope> {
                                 auto project = sql::column_i64(stmt, 0);
                                 if (!project) return project.failure();
                                 auto thread = sql::column_i64(stmt, 1);
                                 if (!thread) return thread.failure();
                                 return TargetScope{*project, *thread};
                               });
}

Result<std::vector<Annotation>> run_list(const sql::Connection& db, const std::string& query,
                                         const std::vector<sql::Param>& params) {
  auto st = db.prepare(query);
  if (!st) return st.failure();
  return sql::query_rows(*st, std::span<const sql::Param>(params), map_row<Annotation>);
}

}  // namespace

// Finds the project and thread that an annotation on this target belongs to. A project is its own
// scope and has no thread, a curation has neither, and a thread is looked up for its project. The
// project and curation branches do not touch the database, so they say nothing about whether the
// target exists; create_annotation checks that beforehand.
Result<TargetScope> resolve_target_scope(const sql::Connection& db, const std::string& target_type,
                                         std::int64_t target_id) {
  if (target_type == "project") return TargetScope{target_id, std::nullopt};
  if (target_type == "curation") return TargetScope{};
  if (target_type == "message") return message_scope(db, target_id);
  if (target_type == "thread") {
    auto st = db.prepare("SELECT project_id FROM threads WHERE id = ?1");
    if (!st) return st.failure();
    auto project = sql::query_single_row(
        *st, {sql::Param{target_id}}, [](sqlite3_stmt* stmt) { return sql::column_i64(stmt, 0); });
    if (!project) return project.failure();
    return TargetScope{*project, target_id};
  }
  // A curation item takes the scope of its source message, so this needs two lookups.
  if (target_type == "curation_item") {
    auto st = db.prepare("SELECT source_message_id FROM curation_items WHERE id = ?1");
    if (!st) return TargetScope{};
    auto message = sql::query_single_row(
        *st, {sql::Param{target_id}}, [](sqlite3_stmt* stmt) { return sql::column_i64(stmt, 0); });
    // An item that cannot be read has no scope; only the message step can fail.
    if (!message) return TargetScope{};
    return message_scope(db, *message);
  }
  return unsupported(target_type);
}

Result<Annotation> create_annotation(const sql::Connection& db, const std::string& target_type,
                                     std::int64_t target_id, const std::string& title,
                                     const std::optional<std::string>& note,
                                     const std::optional<std::string>& tags,
                                     const std::optional<std::string>& kind) {
  // Refuses an unknown type before any SQL runs; after this, `target` supplies both the existence
  // query and the label for the failure text.
  const TargetTable* target = target_table(target_type);
  if (target == nullptr) return unsupported(target_type);
  {
    auto st = db.prepare(target->exists_query);
    if (!st) return st.failure();
    auto exists = sql::query_single_row(
        *st, {sql::Param{target_id}}, [](sqlite3_stmt* stmt) { return sql::column_bool(stmt, 0); });
    if (!exists) return exists.failure();
    if (!*exists) {
      // Reads for example "Thread with id 7 not found".
      return fail(std::string(target->label) + " with id " + std::to_string(target_id) +
                  " not found");
    }
  }
  auto scope = resolve_target_scope(db, target_type, target_id);
  if (!scope) return scope.failure();

  // The database sets created_at itself, in UTC and whole seconds, which is why the lists need the
  // id to order rows of the same second. updated_at is not given a value here.
  auto insert = db.prepare(
      "INSERT INTO annotations (target_type, target_id, project_id, thread_id, title, note, tags, "
      "kind, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'))");
  if (!insert) return insert.failure();
  // An annotation without a kind is stored under "annotation", so a filter on that kind finds it
  // too.
  const std::string stored_kind = kind.value_or("annotation");
  if (auto bound = insert->bind(1, target_type); !bound) return bound.failure();
  if (auto bound = insert->bind(2, target_id); !bound) return bound.failure();
  // Project and thread come from the resolved scope, not from the caller, so they agree with the
  // target at the time of creation.
  if (auto bound = insert->bind(3, scope->project_id); !bound) return bound.failure();
  if (auto bound = insert->bind(4, scope->thread_id); !bound) return bound.failure();
  if (auto bound = insert->bind(5, title); !bound) return bound.failure();
  if (auto bound = insert->bind(6, note); !bound) return bound.failure();
  if (auto bound = insert->bind(7, tags); !bound) return bound.failure();
  if (auto bound = insert->bind(8, stored_kind); !bound) return bound.failure();
  if (auto ran = insert->run(); !ran) return ran.failure();

  auto read = db.prepare(std::string(kAnnotationColumns) + "WHERE id = ?1");
  if (!read) return read.failure();
  // Reading the row back returns the id and time that the database assigned. last_insert_rowid
  // belongs to the connection, so no other insert may run on it between the two steps.
  return sql::query_single_row(*read, {sql::Param{db.last_insert_rowid()}}, map_row<Annotation>);
}

// The number of deleted rows is not looked at, so an id that matches no row is not reported here.
Status delete_annotation(const sql::Connection& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM annotations WHERE id = ?1");
  if (!st) return st.failure();
  if (auto bound = st->bind(1, id); !bound) return bound;
  return st->run();
}

Result<std::vector<Annotation>> list_annotations_global(const sql::Connection& db,
                                                        const ListAnnotationsFilter& filter) {
  // The condition that is always true lets each filter add its part with AND, whether or not
  // another came before it. The plain ? placeholders are numbered by their place in the text, so
  // every value must be pushed in the same order as its condition is added.
  std::string query = std::string(kAnnotationColumns) + "WHERE 1 = 1";
  std::vector<sql::Param> params;
  if (filter.kind) {
    query += " AND kind = ?";
    params.emplace_back(*filter.kind);
  }
  if (filter.target_type) {
    query += " AND target_type = ?";
    params.emplace_back(*filter.target_type);
  }
  if (filter.project_id) {
    query += " AND project_id = ?";
    params.emplace_back(*filter.project_id);
  }
  if (filter.thread_id) {
    query += " AND thread_id = ?";
    params.emplace_back(*filter.thread_id);
  }
  if (filter.q) {
    const std::string_view text = unicode_text::trim(*filter.q);
    // A search text of blanks only counts as no filter.
    if (!text.empty()) {
      // The parentheses are needed because AND binds tighter than OR; without them a match in note
      // or tags would bypass the other filters.
      query += " AND (title LIKE ? OR note LIKE ? OR tags LIKE ?)";
      const std::string pattern = "%" + std::string(text) + "%";
      // One value for each of the three placeholders above.
      for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
    }
  }
  // Every tag in the comma-separated list adds a condition of its own, so a row must match them
  // all. "Work, ,home" yields "work" and "home"; the blank part between the commas is dropped.
  if (filter.tags) {
    std::string_view rest = *filter.tags;
    for (;;) {
      const auto comma = rest.find(',');
      // Without a further comma the count is npos, and substr takes the whole rest as the last
      // tag.
      const std::string tag = unicode_text::lower_case(unicode_text::trim(rest.substr(0, comma)));
      if (!tag.empty()) {
        // A row without tags is compared as empty text, which no pattern matches since the tag is
        // not empty.
        query += " AND lower(coalesce(tags,'')) LIKE ?";
        params.emplace_back("%" + tag + "%");
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // No limit gives 200; others are held within 1 to 1000, so 0 becomes 1 and 5000 becomes 1000.
  // The lower bound matters because SQLite takes a negative LIMIT as no limit.
  const std::int64_t limit =
      filter.limit ? std::min<std::int64_t>(std::max<std::int64_t>(*filter.limit, 1), 1000) : 200;
  const std::int64_t offset = filter.offset && *filter.offset > 0 ? *filter.offset : 0;
  query += std::string(kNewestFirst) + " LIMIT ? OFFSET ?";
  // These two are pushed last because their placeholders end the query.
  params.emplace_back(limit);
  params.emplace_back(offset);
  return run_list(db, query, params);
}

// Returns all matching rows, without a limit. The type is only compared, not checked against
// kTargets, so a type that no row has gives an empty list instead of a failure.
Result<std::vector<Annotation>> list_annotations_for_target(
    const sql::Connection& db, const std::string& target_type, std::int64_t target_id,
    const std::optional<std::string>& kind) {
  std::string query = std::string(kAnnotationColumns) + "WHERE target_type = ?1 AND target_id = ?2";
  std::vector<sql::Param> params{target_type, target_id};
  if (kind) {
    // Placeholder ?3 matches the third value, which is pushed only together with this condition.
    query += " AND kind = ?3";
    params.emplace_back(*kind);
  }
  query += kNewestFirst;
  return run_list(db, query, params);
}

}  // namespace qm
