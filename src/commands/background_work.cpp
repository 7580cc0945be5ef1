/*
 * Ends the background threads one after another, then gives up the state's shared database
 * connection.
 */
#include "commands/background_work.h"

#include <mutex>

#include "knowledge/index_flush.h"
#include "memory/memory_api.h"
#include "storage/wal_checkpoint.h"

namespace qm {

void stop_background_work(ManagedState& state) {
  index_flush::stop();
  stop_memory_api();
  wal_checkpoint::stop();
  std::shared_ptr<const sql::Connection> shared;
  {
    std::lock_guard lock(state.mutex);
    // Moved out under the lock but released after it, so closing the connection does not hold the
    // mutex.
    shared = std::move(state.capsule.db);
    state.capsule.db_path.reset();
  }
  shared.reset();
}

}  // namespace qm
