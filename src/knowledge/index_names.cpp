/*
 * Holds two pictures of the project names and thread titles, one from the capsule's tables and one
 * from the index's metadata, in the same `Names` form so that they can be compared. A name change
 * shows as a difference between the two, and writing the names back touches only the entries that
 * differ. Reading the capsule fails on the first bad column, whereas reading the index passes over
 * entries it cannot parse. The equality check walks the rows against the ordered maps without
 * building a second `Names`.
 */
#include "knowledge/index_names.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "knowledge/index_format.h"

namespace qm::index_names {
namespace {

// The whole text must be the number: "12" passes, while "12x" stops before the end and fails, as
// does an empty text. `out` may already be set when this answers false, so use it only on true.
bool parse_decimal_id(std::string_view text, std::int64_t& out) {
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// The text of a TEXT column, without a copy; none for any other kind of value.
std::optional<std::string_view> text_column(sqlite3_stmt* st, int column) {
  // The type is tested before the text is fetched, because sqlite3_column_text converts other
  // kinds of value. The view points into the statement's row and ends with the next step.
  if (sqlite3_column_type(st, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

// Without the type test a NULL would read as 0 and a text "7" as 7, and so pass for a match.
bool integer_column_is(sqlite3_stmt* st, int column, std::int64_t expected) {
  return sqlite3_column_type(st, column) == SQLITE_INTEGER &&
         sqlite3_column_int64(st, column) == expected;
}

// Steps the rows of `sql` (ordered by id) beside the entries of `expected` (a map by id), with
// `same` telling whether a row matches its entry.
template <class Map, class Same>
Result<bool> rows_equal(const sql::Connection& db, std::string_view sql, const Map& expected,
                        Same&& same) {
  // Both sides ascend by id, so one pass is enough: with entries 1 and 3 against rows 1, 2 and 3,
  // the second row meets entry 3 and the answer is false without reading on.
  auto st = db.prepare(sql);
  if (!st) return st.failure();
  auto entry = expected.begin();
  for (;; ++entry) {
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) return entry == expected.end();
    // The end test comes first, since a surplus row has no entry to dereference.
    if (entry == expected.end() || !integer_column_is(st->handle(), 0, entry->first) ||
        !same(st->handle(), entry->second)) {
      return false;
    }
  }
}

}  // namespace

Result<bool> database_names_equal(const sql::Connection& db, const Names& names) {
  auto projects = rows_equal(
      db, "SELECT id, name FROM projects ORDER BY id", names.projects,
      [](sqlite3_stmt* st, const std::string& name) { return text_column(st, 1) == name; });
  // An error or a difference among the projects already settles the answer, so the threads are not
  // read.
  if (!projects || !*projects) return projects;
  return rows_equal(db, "SELECT id, project_id, title FROM threads ORDER BY id", names.threads,
                    [](sqlite3_stmt* st, const ThreadName& thread) {
                      return integer_column_is(st, 1, thread.project_id) &&
                             text_column(st, 2) == thread.title;
                    });
}

// The two tables are read by separate statements, so they show one state of the capsule only
// within a transaction the caller holds.
Result<Names> read_database_names(const sql::Connection& db) {
  Names names;
  {
    auto st = db.prepare("SELECT id, name FROM projects");
    if (!st) return st.failure();
    for (;;) {
      auto row = st->step();
      if (!row) return row.failure();
      if (!*row) break;
      std::int64_t id = 0;
      std::string name, error;
      if (!sql::read_column(st->handle(), 0, id, error) ||
          !sql::read_column(st->handle(), 1, name, error)) {
        return fail(std::move(error));
      }
      names.projects.emplace(id, std::move(name));
    }
  }
  auto st = db.prepare("SELECT id, project_id, title FROM threads");
  if (!st) return st.failure();
  for (;;) {
    auto row = st->step();
    if (!row) return row.failure();
    if (!*row) break;
    std::int64_t id = 0;
    ThreadName thread;
    std::string error;
    if (!sql::read_column(st->handle(), 0, id, error) ||
        !sql::read_column(st->handle(), 1, thread.project_id, error) ||
        !sql::read_column(st->handle(), 2, thread.title, error)) {
      return fail(std::move(error));
    }
    names.threads.emplace(id, std::move(thread));
  }
  return names;
}

Names read_index_names(const Xapian::Database& index) {
  Names names;
  const std::string project_prefix(index_format::kProjectNameKeyPrefix);
  for (auto it = index.metadata_keys_begin(project_prefix);
       it != index.metadata_keys_end(project_prefix); ++it) {
    const std::string key = *it;
    std::int64_t id = 0;
    if (!parse_decimal_id(std::string_view(key).substr(project_prefix.size()), id)) continue;
    // Stored behind one marker byte, since an empty value would delete the key.
    const std::string value = index.get_metadata(key);
    if (value.empty()) continue;
    names.projects.emplace(id, value.substr(1));
  }
  const std::string thread_prefix(index_format::kThreadKeyPrefix);
  for (auto it = index.metadata_keys_begin(thread_prefix);
       it != index.metadata_keys_end(thread_prefix); ++it) {
    const std::string key = *it;
    std::int64_t id = 0;
    if (!parse_decimal_id(std::string_view(key).substr(thread_prefix.size()), id)) continue;
    const std::string value = index.get_metadata(key);
    // Split at the first newline only, so a title may hold more of them: "7\nPlan\nB" gives
    // project 7 and the title "Plan\nB".
    const auto newline = value.find('\n');
    ThreadName thread;
    if (newline == std::string::npos ||
        !parse_decimal_id(std::string_view(value).substr(0, newline), thread.project_id)) {
      continue;
    }
    thread.title = value.substr(newline + 1);
    names.threads.emplace(id, std::move(thread));
  }
  return names;
}

// `before` must be what the metadata holds now, since an entry equal in both is not written again.
// Ids gone from `now` are set to an empty value, which deletes their key.
void write_index_names(Xapian::WritableDatabase& index, const Names& before, const Names& now) {
  for (const auto& [id, name] : before.projects) {
    if (!now.projects.contains(id)) index.set_metadata(index_format::project_name_key(id), "");
  }
  for (const auto& [id, name] : now.projects) {
    auto old = before.projects.find(id);
    if (old == before.projects.end() || old->second != name) {
      index.set_metadata(index_format::project_name_key(id), "=" + name);
    }
  }
  for (const auto& [id, thread] : before.threads) {
    if (!now.threads.contains(id)) index.set_metadata(index_format::thread_key(id), "");
  }
  for (const auto& [id, thread] : now.threads) {
    auto old = before.threads.find(id);
    // Either field counts: a thread moved from project 3 to 4 under the same title is recorded
    // anew.
    if (old == before.threads.end() || !(old->second == thread)) {
      index.set_metadata(index_format::thread_key(id),
                         index_format::thread_value(thread.project_id, thread.title));
    }
  }
}

}  // namespace qm::index_names
