/*
 * Computes the health of the saved memory from a few read queries. The conflicts come from one
 * sorted scan folded into groups in a single pass; the other figures are plain counts, run one
 * after another. Age is judged by comparing texts, so the threshold built here from a clock has to
 * have the same form as the one the database computes inside the queries. The row-to-JSON reader
 * knows none of the tables and takes its member names from the statement. The first database
 * failure ends a call, and nothing gathered until then is returned.
 */
#include "memory/memory_health.h"

#include <cmath>
#include <ctime>
#include <optional>
#include <string>

#include "platform/utf8.h"

namespace qm {
namespace {

struct ConflictRow {
  std::string key;
  std::string scope;
  std::optional<std::int64_t> scope_id;
  std::int64_t id = 0;
  std::string value;
};

// Every active item in group order; a group is kept when its values differ. Ids and values of a
// group come from the same rows, so they stay paired whatever a value holds. (Grouping here
// rather than in a self-join keeps the work at one ordered scan.)
constexpr std::string_view kActiveItemsInGroupOrder =
    "SELECT key, scope, scope_id, id, value FROM saved_memory_items WHERE status = 'active' "
    "ORDER BY key, scope, scope_id, id";

// Looks only at the group now open, so it relies on the query's ordering to bring a group's rows
// together. Two absent scope ids count as equal here, whereas SQL's `=` on two NULLs would not
// match; an absent id and 0 are different groups.
bool same_group(const MemoryConflict& group, const ConflictRow& row) {
  return group.key == row.key && group.scope == row.scope && group.scope_id == row.scope_id;
}

// Comparing with the first value is enough: if all equal it, all are equal. A group of one never
// differs. The match is exact, so "Blue" and "blue" disagree.
bool values_differ(const MemoryConflict& group) {
  for (const auto& value : group.values) {
    if (value != group.values.front()) return true;
  }
  return false;
}

Result<std::vector<MemoryConflict>> query_conflicts(const sql::Connection& db) {
  auto st = db.prepare(kActiveItemsInGroupOrder);
  if (!st) return st.failure();
  auto rows = sql::query_rows(
      *st, std::span<const sql::Param>{}, [](sqlite3_stmt* row) -> Result<ConflictRow> {
        ConflictRow r;
        std::string error;
        if (!sql::read_column(row, 0, r.key, error) || !sql::read_column(row, 1, r.scope, error) ||
            !sql::read_column(row, 2, r.scope_id, error) ||
            !sql::read_column(row, 3, r.id, error) || !sql::read_column(row, 4, r.value, error)) {
          return fail(std::move(error));
        }
        return r;
      });
  if (!rows) return rows.failure();
  std::vector<MemoryConflict> groups;
  MemoryConflict current;
  bool open = false;
  // Moving `current` out is allowed because it is assigned anew before its next use, and `open`
  // stops a closed group from being added twice.
  const auto close_group = [&] {
    if (open && values_differ(current)) groups.push_back(std::move(current));
    open = false;
  };
  for (auto& row : *rows) {
    if (!open || !same_group(current, row)) {
      close_group();
      current = MemoryConflict{row.key, row.scope, row.scope_id, {}, {}};
      open = true;
    }
    current.item_ids.push_back(row.id);
    current.values.push_back(std::move(row.value));
  }
  // The last group has no following row to close it; without this call its conflict would be lost.
  close_group();
  return groups;
}

// An active item's age is its latest confirmation, else its update, else its creation, compared
// as text with the threshold.
constexpr std::string_view kOldUnconfirmedCount =
    "SELECT COUNT(*) FROM saved_memory_items WHERE status = 'active' AND "
    "COALESCE(last_confirmed_at, updated_at, created_at) < datetime('now', '-90 days')";
// The age expression and the 90 days must stay the same as in the count above: `>=` here is the
// other side of its `<`.
constexpr std::string_view kNextToGrowOld =
    "SELECT MIN(COALESCE(last_confirmed_at, updated_at, created_at)) FROM saved_memory_items "
    "WHERE status = 'active' AND "
    "COALESCE(last_confirmed_at, updated_at, created_at) >= datetime('now', '-90 days')";

Result<std::int64_t> first_integer(sql::Statement& st, std::span<const sql::Param> params) {
  return sql::query_single_row(st, params,
                               [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
}

}  // namespace

Result<std::int64_t> query_count(const sql::Connection& db, std::string_view sql_text) {
  auto st = db.prepare(sql_text);
  if (!st) return st.failure();
  return first_integer(*st, {});
}

// `sql_text` must take one parameter, which receives `id`.
Result<std::int64_t> query_count_by_id(const sql::Connection& db, std::int64_t id,
                                       std::string_view sql_text) {
  auto st = db.prepare(sql_text);
  if (!st) return st.failure();
  const sql::Param params[] = {id};
  return first_integer(*st, params);
}

// MIN yields a row even when no item qualifies, holding NULL, so the type check and not the row's
// presence tells that there is nothing. A blob comes out only when no text age qualifies, since
// texts sort below blobs.
Result<std::optional<std::string>> next_item_to_grow_old(const sql::Connection& db) {
  auto st = db.prepare(kNextToGrowOld);
  if (!st) return st.failure();
  auto row = st->step();
  if (!row) return row.failure();
  std::optional<std::string> age;
  // A number is below every threshold text and a blob above it: neither ever crosses.
  if (*row && sqlite3_column_type(st->handle(), 0) == SQLITE_TEXT) {
    // The bytes belong to the statement, so they are copied into `age` before it goes away.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 0));
    age.emplace(text != nullptr ? text : "",
                static_cast<std::size_t>(sqlite3_column_bytes(st->handle(), 0)));
  }
  return age;
}

std::string old_unconfirmed_threshold(std::chrono::system_clock::time_point now) {
  // 7,776,000 seconds. The subtraction is done in UTC seconds, so no daylight saving shift can
  // enter.
  constexpr std::int64_t kNinetyDays = 90 * 86400;
  const std::time_t at = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() - kNinetyDays);
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  char text[32];
  // The text takes 19 characters and a terminator, well within the buffer. Its fixed width and
  // leading zeros make byte order the order of time.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text, length);
}

Result<MemoryHealthExport> get_memory_health(const sql::Connection& db) {
  MemoryHealthExport health;
  auto conflicts = query_conflicts(db);
  if (!conflicts) return conflicts.failure();
  health.conflicts = std::move(*conflicts);

  // Ties each query to the member it fills, so a further plain count needs only a new entry in the
  // table.
  struct Count {
    std::int64_t MemoryHealthExport::*field;
    std::string_view sql_text;
  };
  static constexpr Count kCounts[] = {
      {&MemoryHealthExport::active_count,
       "SELECT COUNT(*) FROM saved_memory_items WHERE status = 'active'"},
      {&MemoryHealthExport::deprecated_count,
       "SELECT COUNT(*) FROM saved_memory_items WHERE status = 'deprecated'"},
      {&MemoryHealthExport::pending_proposal_count,
       "SELECT COUNT(*) FROM memory_proposals WHERE status = 'pending'"},
      {&MemoryHealthExport::old_unconfirmed_count, kOldUnconfirmedCount},
  };
  for (const Count& count : kCounts) {
    auto n = query_count(db, count.sql_text);
    if (!n) return n.failure();
    health.*count.field = *n;
  }
  // Counts groups, not items: one key with three differing items and another with two give 2.
  // Taken from the list itself, it cannot disagree with it.
  health.conflict_count = static_cast<std::int64_t>(health.conflicts.size());
  return health;
}

Result<std::vector<nlohmann::json>> query_rows_as_json(const sql::Connection& db,
                                                       std::string_view sql_text) {
  auto st = db.prepare(sql_text);
  if (!st) return st.failure();
  if (auto bound = st->bind_all({}); !bound) return bound.failure();
  sqlite3_stmt* handle = st->handle();
  const int columns = st->column_count();
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(handle, c);
    names.emplace_back(name != nullptr ? name : "");
  }
  std::vector<nlohmann::json> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return step.failure();
    if (!*step) break;
    nlohmann::json object = nlohmann::json::object();
    for (int c = 0; c < columns; ++c) {
      // Creates the member on first use. If two columns have the same name they share this cell
      // and the later one wins, so such columns need aliases in the query.
      nlohmann::json& cell = object[names[static_cast<std::size_t>(c)]];
      switch (sqlite3_column_type(handle, c)) {
        case SQLITE_INTEGER:
          cell = static_cast<std::int64_t>(sqlite3_column_int64(handle, c));
          break;
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(handle, c);
          // JSON has no form for an infinity, which a REAL column can hold.
          cell = std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
          break;
        }
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle, c));
          const auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle, c));
          // The JSON library's default dump throws on invalid UTF-8, so the text is repaired
          // before it is stored.
          cell = utf8_lossy(std::string_view(text != nullptr ? text : "", size));
          break;
        }
        case SQLITE_BLOB:
          // Only the size is kept: a blob of 16 bytes becomes "<16 bytes>".
          cell = "<" + std::to_string(sqlite3_column_bytes(handle, c)) + " bytes>";
          break;
        default:
          cell = nullptr;
          break;
      }
    }
    rows.push_back(std::move(object));
  }
  return rows;
}

}  // namespace qm
