#pragma once
// The full-text index of one capsule's messages: a Xapian database in the folder beside the
// capsule's database (its extension replaced by "idx"), one document per message that joins a
// session, a thread and a project.
//
//   index_follows_commit(capsule);                         // after a library change
//   rebuild_fulltext_index(capsule);                       // the page's button: a full build
//   get_index_status(capsule);                             // counts, staleness, the worker's work
//   search_index(capsule, "launch plan", 20, {{3}}, {});   // best first, BM25
//
// Each takes the open capsule: its connection for the rows, its path for the index folder. The
// index follows the capsule's change journal (index_journal.h): a write commits its rows and the
// capsule's index worker (index_worker.h) applies them after; a capsule borrowed without a worker
// (tests, tools) is synced on the calling thread instead. The status check and the search read
// through the index reader that index_reader.h keeps for the open capsule; sync and build open
// the writers they need and release them before they return (a build's extra writer threads read
// through connections of their own). No engine exception leaves this module.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"
#include "base/result.h"
#include "capsule/capsule_commands.h"
#include "records/record.h"

namespace qm {

// What a caller changed; the index syncs just these documents in one commit.
struct IndexChange {
  // Added, edited or deleted: each is read again; a row that is gone (or no longer in a
  // thread/project) drops its document.
  std::vector<std::int64_t> message_ids;
  std::vector<std::int64_t> thread_ids;   // deleted threads: their documents go
  std::vector<std::int64_t> project_ids;  // deleted projects: their documents go
};

// Brings the open capsule's index in step on the calling thread: applies `change` and every
// journal entry the index lacks, in one commit (a missing, broken or far-behind index: a full
// build). Also re-indexes the documents of every project or thread whose name changed since the
// last sync, and drops those of projects and threads that are gone. A failure leaves the index as
// it was, still behind, which the status reports; the next sync applies what it lacks.
Status sync_message_index(const OpenCapsule& capsule, const IndexChange& change);

// Rows were committed: the index follows them. Wakes the capsule's worker and returns at once;
// without a worker, syncs here. Never fails: the committed write stands, and an index that could
// not follow stays behind until a later sync.
void index_follows_commit(const OpenCapsule& capsule);

// The page's Rebuild: builds the whole index anew from the messages table (on the capsule's
// worker, waiting for it), into a sibling folder that replaces the old index only once it is
// complete and flushed: a failed or cancelled build leaves the old index in place. Stops with
// "Index rebuild cancelled" once the capsule's cancel flag is set.
Status rebuild_fulltext_index(const OpenCapsule& capsule);

// The full build on the calling thread (the worker's, or the caller's without a worker),
// reporting "index"/"rebuilding" progress through the capsule's sink; stops once the capsule or
// `also_stop` is cancelled.
Status build_whole_index(const OpenCapsule& capsule, const CancelFlag* also_stop = nullptr);

// The worker's catch-up: sync_message_index with no change of its own, reporting
// "index"/"catching_up" progress, then one event with done == total.
Status catch_up_message_index(const OpenCapsule& capsule, const CancelFlag* also_stop = nullptr);

// Writes the messages that syncs kept beside the held index (see index_recent.h) into the
// index, when there are any; the capsule's worker does so once it has been idle for a while.
Status write_kept_messages(const OpenCapsule& capsule, const CancelFlag* also_stop = nullptr);

inline constexpr std::string_view kRebuildCancelledText = "Index rebuild cancelled";

struct IndexBuildOptions {
  unsigned threads = 0;  // writer threads; 0: the machine's cores (at most 8)
  // Called after each document added; a failure ends the build with that text (tests use it
  // to break a build part-way).
  std::function<Status(std::int64_t documents_added)> on_document;
  // Optional: once it answers true, the build stops at its next document, or within milliseconds
  // during its merge (at the merge's next table when the merge runs in this process), with
  // "Index build cancelled", leaving the old index in place.
  std::function<bool()> stop_requested;
  // Optional: task "index", phase "rebuilding", every so many documents and once at the end.
  ProgressSink progress;
  // Called on the calling thread just before each extra writer thread starts (tests throw from
  // it what a thread that cannot start throws).
  std::function<void(unsigned worker)> before_thread_start;
  // Called once the segments are written, just before they are merged (tests stop it there).
  std::function<void()> before_merge;
  // The program that merges the segments in a child process; unset: the one found beside the
  // running executable (tests name a missing one to merge in this process).
  std::optional<std::filesystem::path> merge_program;
  // Called with the merging child's pid once it started (tests hold or end it there).
  std::function<void(pid_t)> merge_started;
};
Status build_message_index(const OpenCapsule& capsule, const IndexBuildOptions& options);

// The answer of get_index_status. `needs_rebuild` is true whenever the index does not hold every
// committed change: counts apart, journal entries not applied, or a folder that cannot be opened
// or read (then `exists` is true and `indexed_docs` 0).
struct IndexStatus {
  bool exists = false;
  std::int64_t indexed_docs = 0;
  std::int64_t db_messages = 0;
  bool needs_rebuild = false;
  std::optional<std::string> last_rebuild_at;
  // Committed changes (journal entries: a message written or removed, a thread or project renamed
  // or removed) the index has not applied yet.
  std::int64_t pending_changes = 0;
  // The capsule's worker is bringing the index in step (applying changes or building it).
  bool catching_up = false;
  // A full build runs.
  bool rebuilding = false;
  bool operator==(const IndexStatus&) const = default;
};
QM_RECORD(IndexStatus, "IndexStatus", QM_FIELD(exists), QM_FIELD(indexed_docs),
          QM_FIELD(db_messages), QM_FIELD(needs_rebuild), QM_FIELD(last_rebuild_at),
          QM_FIELD(pending_changes), QM_FIELD(catching_up), QM_FIELD(rebuilding))

Result<IndexStatus> get_index_status(const OpenCapsule& capsule);

// One found document with its stored fields and its BM25 score.
struct IndexSearchHit {
  std::int64_t message_id = 0;
  std::int64_t thread_id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string thread_title;
  std::string content;
  std::string created_at;
  float score = 0;
  bool operator==(const IndexSearchHit&) const = default;
};

struct IndexSearchAnswer {
  std::vector<IndexSearchHit> hits;
  // The index did not hold every committed change when it answered (its worker is still catching
  // up): a message not among the hits may be one not indexed yet.
  bool index_catching_up = false;
};

// At most `limit` hits (limit >= 1), best score first, equal scores by message id. Project and
// thread lists restrict the documents (either list may match); an empty list is no list. An index
// that lacks committed changes is brought in step first: by the worker, waited for a short while
// (past it, the answer says the index is still catching up), or here without a worker. A missing
// or unreadable index is built once first (by the worker, likewise).
Result<IndexSearchAnswer> search_index(const OpenCapsule& capsule, const std::string& query,
                                       std::uint64_t limit,
                                       const std::optional<std::vector<std::int64_t>>& project_ids,
                                       const std::optional<std::vector<std::int64_t>>& thread_ids);

}  // namespace qm
