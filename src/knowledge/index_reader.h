#pragma once
// What the status check and the search read of the open capsule, kept open from one command to
// the next: one connection to the capsule database (for the message count, one row kept by
// triggers) and one reader of its message index, brought to the index's latest commit on each
// use. Opening both anew for every query cost more than the query itself.
//
//   auto lease = index_reader::lease(db_path);   // the held reader of that capsule, locked
//   auto count = lease->message_count();
//   auto index = lease->index();                 // none when there is no index folder
//
// One capsule is held at a time: a lease on another path (or on a file replaced at the same
// path) lets the old one go, so a capsule switch releases the old handles at the next status
// check or search. Commands run one at a time on the command thread; the lock keeps any
// other caller waiting rather than sharing the handles (the memory API keeps its own connection
// and does not come here).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <xapian.h>

#include "base/result.h"
#include "storage/sqlite.h"

namespace qm::index_reader {

// The number of messages rows, from the table the triggers keep.
Result<std::int64_t> read_message_count(const sql::Connection& db);

struct HeldCapsule;

class Lease {
 public:
  Lease(std::unique_lock<std::mutex> lock, HeldCapsule& held) noexcept
      : lock_(std::move(lock)), held_(&held) {}

  Result<std::int64_t> message_count();

  // The index opened at its latest commit, or none when nothing is at the index folder's path.
  // A folder the engine cannot open fails with "Failed to open index: ...".
  Result<Xapian::Database*> index();

  // Lets the index reader go (before a build that replaces the folder).
  void drop_index();

 private:
  std::unique_lock<std::mutex> lock_;
  HeldCapsule* held_;
};

// Opens (or keeps) the connection of the capsule at `db_path`; the file must exist.
Result<Lease> lease(const std::string& db_path);

// A build swapped a new index folder in: every held reader opens it afresh on its next use.
// Takes no lock (a build may run under a lease).
void note_index_replaced();

}  // namespace qm::index_reader
