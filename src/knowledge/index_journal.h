#pragma once
// The capsule's change journal as the message index reads it. Triggers add one entry for each
// change the index must follow (schema.cpp); the index records the `seq` of the last entry it has
// applied, committed with the documents, so that anything it did not take shows as stale and the
// next sync applies it.
//
//   auto newest = index_journal::newest(db);                        // in the sync's snapshot
//   index_journal::read_after(db, index_journal::seen_by(index), most, change);
//   index_journal::record_seen(index, *newest);                     // before the commit
//   index_journal::forget_applied(db, *newest);                     // after it

#include <cstdint>

#include <xapian.h>

#include "base/result.h"
#include "knowledge/message_index.h"
#include "storage/sqlite.h"

namespace qm::index_journal {

// The newest entry's seq; 0 for an empty journal.
Result<std::int64_t> newest(const sql::Connection& db);

// The seq the index has applied up to; 0 for an index from before the journal, whose documents
// the count test alone then judges.
std::int64_t seen_by(const Xapian::Database& index);

// Records `seq` as applied; the caller's commit makes it so (may throw Xapian::Error).
void record_seen(Xapian::WritableDatabase& index, std::int64_t seq);

// Adds the targets of the entries after `seen` up to `upto` to `change`; answers how many entries
// there were.
Result<std::size_t> read_after(const sql::Connection& db, std::int64_t seen, std::int64_t upto,
                               IndexChange& change);

// Drops the entries the index has applied, keeping the newest so that the seq keeps counting up
// from it, once at least kAppliedEntriesKept of them are there (fewer are left for a later sync).
// Skipped when another connection is writing (the next sync drops them).
inline constexpr std::int64_t kAppliedEntriesKept = 256;
void forget_applied(const sql::Connection& db, std::int64_t seen);

}  // namespace qm::index_journal
