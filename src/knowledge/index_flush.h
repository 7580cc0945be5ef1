#pragma once
// Commits of the live index without waiting for the disk. A sync after each message change used
// to flush its commit before it answered: five disk syncs per change, most of a chat turn's index
// time. Now a sync commits without them, and a thread of this module flushes the folder's files
// shortly after, off the command's path.
//
// What a crash can do to such a commit: a process that dies loses nothing it has written (the
// kernel holds it), but a machine that stops (power loss, a kernel crash) may leave the folder
// with the new version file and only part of the blocks it names: a torn index, which must not
// be used. So before the first commit that is not yet flushed, a small state file in the folder
// is set to "dirty" with the id of the running boot, and flushed; once the folder's files are
// flushed it goes back to "clean". A folder whose state is dirty from another boot (or
// unreadable) is treated as torn: the status reports it as needing a rebuild, and the next
// search or sync builds it anew.
//
//   index_flush::commit_unflushed(dir, [&] { index.commit_transaction(); });
//   if (index_flush::torn(dir)) ...   // rebuild
//   index_flush::flush_pending();     // waits until every such commit is on the disk
//
// Where the boot cannot be told (no boot id to read), commits keep their own disk syncs.

#include <filesystem>
#include <functional>

#include "base/result.h"

namespace qm::index_flush {

// Whether commits into the index may skip their disk syncs here (the boot id can be read); when
// not, the caller opens its writer without Xapian::DB_NO_SYNC and commits as before.
bool unflushed_commits_possible();

// Marks the folder dirty (on the disk before anything else) unless it already is, runs `commit`
// (the engine's commit without its disk syncs; its exceptions pass through), and has the folder
// flushed soon after. A failure to mark the folder fails before `commit` runs, with the file
// system's text.
Status commit_unflushed(const std::filesystem::path& dir, const std::function<void()>& commit);

// The folder may hold a commit cut short by a machine that stopped before it was flushed, or its
// flush failed: its documents cannot be trusted.
bool torn(const std::filesystem::path& dir);

// Flushes every folder with commits not yet flushed and waits for it.
void flush_pending();

// At exit: flushes what is pending and ends the flusher's thread (a later commit would start it
// again).
void stop();

// The name of the state file inside an index folder.
inline constexpr const char* kStateFileName = "flush-state";

}  // namespace qm::index_flush
