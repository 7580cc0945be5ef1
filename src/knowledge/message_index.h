#pragma once
// The full-text index of one capsule's messages: a Xapian database in the folder beside the
// capsule's database (its extension replaced by "idx"), one document per message that joins a
// session, a thread and a project.
//
//   sync_message_index(capsule, {.message_ids = {42}});   // after a library change
//   rebuild_fulltext_index(capsule);                       // the page's button: a full build
//   get_index_status(capsule);                             // counts and the folder's time
//   search_index(capsule, "launch plan", 20, {{3}}, {});   // best first, BM25
//
// Each takes the open capsule: its connection for the rows, its path for the index folder. The
// status check and the search read through the index reader that index_reader.h keeps for the
// open capsule; sync and build open the writers they need and release them before they return
// (a build's extra writer threads read through connections of their own). No engine exception
// leaves this module.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Brings the open capsule's index in step after a change (a missing or broken index: full build).
// Also re-indexes the documents of every project or thread whose name changed since the last
// sync, and drops those of projects and threads that are gone.
Status sync_message_index(const OpenCapsule& capsule, const IndexChange& change);

// Builds the whole index anew from the messages table, into a sibling folder that replaces the
// old index only once it is complete and flushed: a failed build leaves the old index in place.
Status rebuild_fulltext_index(const OpenCapsule& capsule);

struct IndexBuildOptions {
  unsigned threads = 0;  // writer threads; 0: the machine's cores (at most 8)
  // Called after each document added; a failure ends the build with that text (tests use it
  // to break a build part-way).
  std::function<Status(std::int64_t documents_added)> on_document;
  // Optional: once set, the build stops at its next document with "Index build cancelled",
  // leaving the old index in place.
  const CancelFlag* cancel = nullptr;
  // Optional: task "index", phase "rebuilding", every so many documents and once at the end.
  ProgressSink progress;
  // Called on the calling thread just before each extra writer thread starts (tests throw from
  // it what a thread that cannot start throws).
  std::function<void(unsigned worker)> before_thread_start;
};
Status build_message_index(const OpenCapsule& capsule, const IndexBuildOptions& options);

// The answer of get_index_status.
struct IndexStatus {
  bool exists = false;
  std::int64_t indexed_docs = 0;
  std::int64_t db_messages = 0;
  bool needs_rebuild = false;
  std::optional<std::string> last_rebuild_at;
  bool operator==(const IndexStatus&) const = default;
};
QM_RECORD(IndexStatus, "IndexStatus", QM_FIELD(exists), QM_FIELD(indexed_docs),
          QM_FIELD(db_messages), QM_FIELD(needs_rebuild), QM_FIELD(last_rebuild_at))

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

// At most `limit` hits (limit >= 1), best score first, equal scores by message id. Project and
// thread lists restrict the documents (either list may match); an empty list is no list. A
// missing index is built first; an index out of step with the messages table is rebuilt.
Result<std::vector<IndexSearchHit>> search_index(
    const OpenCapsule& capsule, const std::string& query, std::uint64_t limit,
    const std::optional<std::vector<std::int64_t>>& project_ids,
    const std::optional<std::vector<std::int64_t>>& thread_ids);

}  // namespace qm
