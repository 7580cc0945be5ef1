#pragma once
// The program's handle on its data directory, and the one process-wide record of which capsule is
// open, behind its mutex.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/progress.h"
#include "storage/sqlite.h"

namespace qm {

// What the commands that need the application data directory take.
struct AppHandle {
  std::filesystem::path data_dir;
};

// Work that follows the open capsule's committed rows on a thread of its own (the message index's
// worker, which the knowledge layer provides). The open capsule's state owns it, so it ends with
// the capsule, never under a static torn down at exit.
class CapsuleFollower {
 public:
  CapsuleFollower() = default;
  CapsuleFollower(const CapsuleFollower&) = delete;
  CapsuleFollower& operator=(const CapsuleFollower&) = delete;
  virtual ~CapsuleFollower() = default;
  // Rows were committed: follow them soon. Returns at once.
  virtual void rows_committed() noexcept = 0;
  // Ends the work at a safe point (what it has committed stays) and waits for its thread.
  virtual void stop() noexcept = 0;
};

// The open capsule: its database path and the one connection the commands borrow, held from its
// open until another capsule is opened (foreign keys on). Commands run one at a time on the
// command thread, so they share it without a lock of their own; a thread of its own (the memory
// API) keeps its own connection.
struct CapsuleRuntimeState {
  std::optional<std::filesystem::path> db_path;
  std::optional<std::string> opened_at;  // RFC 3339 UTC ending in "Z"
  std::shared_ptr<const sql::Connection> db;
  // Started for the capsule once it is open; none until then.
  std::shared_ptr<CapsuleFollower> index_follower;
};

// The managed state: a mutex around the runtime state. `poisoned` is set when a holder of the lock
// failed part-way, so later users can refuse rather than trust a half-written state.
struct ManagedState {
  std::mutex mutex;
  CapsuleRuntimeState capsule;
  bool poisoned = false;
  // Where long work reports its progress (set once at start-up, before any command runs), and
  // the stop flag of the long command now running, if any (replaced for each long command).
  ProgressSink progress;
  std::shared_ptr<CancelFlag> long_work_cancel;
};

}  // namespace qm
