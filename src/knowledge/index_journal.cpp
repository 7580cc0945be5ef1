#include "knowledge/index_journal.h"

#include <charconv>
#include <string>
#include <utility>

#include "knowledge/index_format.h"

namespace qm::index_journal {
namespace {

enum Kind : std::int64_t { kMessage = 0, kThread = 1, kProject = 2 };

}  // namespace

Result<std::int64_t> newest(const sql::Connection& db) {
  auto st = db.prepare("SELECT COALESCE(MAX(seq), 0) FROM index_journal");
  if (!st) return fail("Failed to read the index journal: " + st.error());
  auto seq =
      sql::query_single_row(*st, {}, [](sqlite3_stmt* stmt) { return sql::column_i64(stmt, 0); });
  if (!seq) return fail("Failed to read the index journal: " + seq.error());
  return *seq;
}

std::int64_t seen_by(const Xapian::Database& index) {
  const std::string text = index.get_metadata(std::string(index_format::kJournalSeenKey));
  std::int64_t seq = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seq);
  return error == std::errc() && end == text.data() + text.size() ? seq : 0;
}

void record_seen(Xapian::WritableDatabase& index, std::int64_t seq) {
  index.set_metadata(std::string(index_format::kJournalSeenKey), std::to_string(seq));
}

Result<std::size_t> read_after(const sql::Connection& db, std::int64_t seen, std::int64_t upto,
                               IndexChange& change) {
  auto st = db.prepare(
      "SELECT kind, target FROM index_journal WHERE seq > ?1 AND seq <= ?2 ORDER BY seq");
  if (!st) return fail("Failed to read the index journal: " + st.error());
  for (auto [slot, value] : {std::pair{1, seen}, std::pair{2, upto}}) {
    if (auto bound = st->bind(slot, value); !bound) {
      return fail("Failed to read the index journal: " + bound.error());
    }
  }
  std::size_t entries = 0;
  for (;;) {
    auto row = st->step();
    if (!row) return fail("Failed to read the index journal: " + row.error());
    if (!*row) break;
    auto kind = sql::column_i64(st->handle(), 0);
    auto target = sql::column_i64(st->handle(), 1);
    if (!kind || !target) return fail("Failed to read the index journal: unreadable entry");
    switch (*kind) {
      case kMessage:
        change.message_ids.push_back(*target);
        break;
      case kThread:
        change.thread_ids.push_back(*target);
        break;
      case kProject:
        change.project_ids.push_back(*target);
        break;
      default:
        break;  // a kind of a later version: the count test and the names still see its effect
    }
    ++entries;
  }
  return entries;
}

void forget_applied(const sql::Connection& db, std::int64_t seen) {
  // The delete is a commit of the capsule, with its disk syncs: made after every one-message sync
  // it cost as much as the sync itself. Entries the index has applied are skipped by read_after,
  // so they wait until enough of them have gathered.
  auto oldest = db.prepare("SELECT COALESCE(MIN(seq), 0) FROM index_journal");
  if (!oldest) return;
  auto first = sql::query_single_row(*oldest, {},
                                     [](sqlite3_stmt* stmt) { return sql::column_i64(stmt, 0); });
  if (!first || seen - *first < kAppliedEntriesKept) return;
  // Never waits behind a long write (an import holds the file for seconds): what stays is dropped
  // by a later sync.
  (void)db.exec("PRAGMA busy_timeout = 0");
  if (auto st = db.prepare("DELETE FROM index_journal WHERE seq < ?1")) {
    if (st->bind(1, seen)) (void)st->run();
  }
  (void)db.exec("PRAGMA busy_timeout = 5000");
}

}  // namespace qm::index_journal
