#pragma once
// The reader of the open capsule's message index, kept open from one command to the next and
// brought to the index's latest commit on each use: opening it anew for every query cost more
// than the query itself. The message count is read through the open capsule's own connection
// (one row kept by triggers), so this holds no connection of its own.
//
//   auto count = index_reader::read_message_count(capsule.db());
//   auto lease = index_reader::lease(capsule.db_path);  // the held reader of that capsule, locked
//   auto index = lease.index();                         // none when there is no index folder
//   retrieval_match::best_matches(**index, lease.match_scratch(), query, 50);
//
// One index is held at a time, keyed by the capsule's database path: a lease on another path
// lets the old one go, so a capsule switch releases the old reader at the next status check or
// search. A folder replaced at the path (by a build, or by hand) is opened afresh. Commands run
// one at a time on the command thread; the lock keeps any other caller waiting rather than
// sharing the reader (the memory API keeps its own connection and does not come here).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include <xapian.h>

#include "base/result.h"
#include "knowledge/index_format.h"
#include "knowledge/index_reader_helpers.h"
#include "knowledge/index_recent.h"
#include "knowledge/index_scope.h"
#include "knowledge/retrieval_match.h"
#include "storage/sqlite.h"

namespace qm::index_reader {

// The number of messages rows, from the table the triggers keep.
Result<std::int64_t> read_message_count(const sql::Connection& db);

struct HeldIndex;

class Lease {
 public:
  Lease(std::unique_lock<std::mutex> lock, HeldIndex& held) noexcept
      : lock_(std::move(lock)), held_(&held) {}

  // The index opened at its latest commit, or none when nothing is at the index folder's path.
  // A folder the engine cannot open fails with "Failed to open index: ...". Opening it afresh
  // has the helpers read ahead every document's length and thread, for the first searches.
  Result<Xapian::Database*> index();

  // Lets the index reader go (before a build that replaces the folder).
  void drop_index();

  // Lets the lease go before its end, for work that takes the reader itself or waits for the
  // index's worker, whose syncs do: nothing may be asked of it after (a lease assigned to it
  // holds the reader again).
  void release();

  // The messages synced since the held index took them in (index_recent.h), when kept beside
  // `index` (the held index) at its revision; any kept beside another revision are let go.
  index_recent::RecentDocuments* recent(const Xapian::Database& index);
  // Whether messages are kept beside the held index, whatever its revision.
  bool holds_recent() const;
  // Those kept beside `index`, none yet (beside its applied journal entry `seen`) when none are.
  index_recent::RecentDocuments& keep_recent(const Xapian::Database& index, std::int64_t seen);
  // Those kept were read from another file than the one at the capsule's path now: the index
  // followed that file, and is built anew.
  bool recent_from_another_file() const;
  // Lets them go once the index holds them.
  void drop_recent();
  // A search that cannot weigh them wants them in the index: the next sync writes them there.
  void want_recent_written();
  bool recent_written_wanted() const;

  // What searches of the held index keep from one query to the next.
  retrieval_match::Scratch& match_scratch();

  // The thread of every document of `index` (the held index, at its revision), for scopes; read
  // once (ahead, from the index's opening) and kept current by the syncs' notes. Throws the
  // engine's errors.
  index_scope::ThreadDocuments& thread_documents(const Xapian::Database& index);

  // The threads that share a search's reading of the held index (index_reader_helpers.h).
  HelperThreads& helpers();

  // The stored fields of the found documents, in the order found. Each document's data is
  // unpacked by the engine (most of a search's time after the match), so the documents are
  // shared between this thread and a few helpers, each reading through its own handle on the
  // held index at the same revision. Fails with "Failed to load doc: ...".
  Result<std::vector<index_format::StoredMessage>> stored_fields(
      const std::vector<retrieval_match::Ranked>& found);

 private:
  // Hands the syncs' notes of this index to what the held reader keeps.
  void take_rewrites();

  std::unique_lock<std::mutex> lock_;
  HeldIndex* held_;
};

// The held reader of the index of the capsule at `db_path` (opened on first use).
Lease lease(const std::filesystem::path& db_path);

// A build swapped a new index folder in: every held reader opens it afresh on its next use.
// Takes no lock (a build may run under a lease).
void note_index_replaced();

// A sync moved the index in `index_dir` from revision `from` to `to`, rewriting just the
// documents `rewritten` (and perhaps deleting others), `threads` saying in order which document
// it wrote into which thread and which it deleted: the next search keeps the lengths of every
// other document, and the threads of all, instead of reading them all again. Takes no lease.
void note_documents_rewritten(const std::filesystem::path& index_dir, Xapian::rev from,
                              Xapian::rev to, std::vector<Xapian::docid> rewritten,
                              std::vector<index_scope::DocumentThread> threads);

}  // namespace qm::index_reader
