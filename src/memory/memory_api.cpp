/*
 * Holds the process's single memory API server and lets callers start, query and stop it. The
 * public functions share one state and take its mutex first, so a status read cannot see a server
 * half replaced. An exception while the server is replaced or stopped marks the state poisoned;
 * from then on configuring and asking for status fail, and both stop functions do nothing.
 */
#include "memory/memory_api.h"

#include <memory>
#include <string>

#include "base/thread_safety.h"
#include "memory/memory_api_server.h"

namespace qm {
namespace {

using memory_api::MemoryApiServer;

struct LocalApiState {
  Mutex mutex;
  std::unique_ptr<MemoryApiServer> server QM_GUARDED_BY(mutex);
  // The url and port of a server that a capsule switch stopped, reported as not running.
  std::optional<LocalMemoryApiStatus> stopped_by_switch QM_GUARDED_BY(mutex);
  bool poisoned QM_GUARDED_BY(mutex) = false;
};

// Never destroyed: a server still running at process exit ends with the process.
LocalApiState& local_api_state() {
  static auto* state = new LocalApiState;
  return *state;
}

std::string url_for_port(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// The port comes from the server rather than the request, so a request for port 0 reports the port
// in use. Without a server the answer is what a capsule switch left behind, or else the default
// disabled status.
LocalMemoryApiStatus status_of(const LocalApiState& state) QM_REQUIRES(state.mutex) {
  if (state.server == nullptr) return state.stopped_by_switch.value_or(LocalMemoryApiStatus{});
  return {state.server->running(), url_for_port(state.server->port()),
          static_cast<std::int64_t>(state.server->port())};
}

}  // namespace

Result<LocalMemoryApiStatus> configure_memory_api_server(const std::filesystem::path& db_path,
                                                         const LocalMemoryApiRequest& req) {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned) return fail("Local API state poisoned");
  try {
    // The old server goes before the new one starts, which frees its port for reuse. If the start
    // then fails, no server is left and the status is the default one.
    state.server.reset();
    state.stopped_by_switch.reset();
    if (!req.enabled) return LocalMemoryApiStatus{};
    auto started = MemoryApiServer::start(db_path, req.port.value_or(kDefaultMemoryApiPort));
    if (!started) return started.failure();
    state.server = std::move(*started);
    return status_of(state);
  } catch (...) {
    state.poisoned = true;
    return fail("Local API state poisoned");
  }
}

Result<LocalMemoryApiStatus> get_local_memory_api_status() {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned) return fail("Local API state poisoned");
  return status_of(state);
}

void stop_memory_api() {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned) return;
  try {
    state.server.reset();
  } catch (...) {
    state.poisoned = true;
  }
}

void stop_memory_api_for_capsule_switch(const std::filesystem::path& open_db_path) {
  LocalApiState& state = local_api_state();
  MutexLock lock(state.mutex);
  if (state.poisoned || state.server == nullptr || state.server->db_path() == open_db_path) return;
  try {
    // Read before the reset below destroys the server; the stored status needs it for both url and
    // port.
    const std::uint16_t port = state.server->port();
    state.server.reset();
    state.stopped_by_switch = LocalMemoryApiStatus{false, url_for_port(port), port};
  } catch (...) {
    state.poisoned = true;
  }
}

}  // namespace qm
