#pragma once
// Copies a capsule's write-ahead log back into its database file shortly after its commits, off
// the command's path.
//
// A commit through the log waits for one sync of the log alone. Until the log is copied back,
// though, the database file by itself lacks the latest commits, and a copy of that file alone (a
// backup taken while the program runs, as the page's backup notes describe) would lack them too.
// So each burst of commits is copied back soon after its last one, into the database file, and
// that file is synced: between bursts the file holds everything, as the rollback journal left it
// after every commit.
//
//   wal_checkpoint::follow_commits(db, path);  // db: a connection in write-ahead-log mode
//   wal_checkpoint::checkpoint_pending();      // waits until every commit is in its file

#include <filesystem>

#include "storage/sqlite.h"

namespace qm::wal_checkpoint {

// Has every commit of `db` (a connection on `path` in write-ahead-log mode) copied back into the
// file shortly after it; this takes the place of SQLite's copy-back at the commit itself. The
// copy is made through a connection of its own, opened for it, which never creates the file: a
// capsule file removed meanwhile stays removed.
void follow_commits(const sql::Connection& db, const std::filesystem::path& path);

// Copies back every log with commits not yet copied back, and waits for it. A log that cannot be
// copied back in full (a reader still on an older state) is left for later.
void checkpoint_pending();

// At exit: copies back what is pending and ends the copy-back's thread (a later commit would start
// it again).
void stop();

}  // namespace qm::wal_checkpoint
