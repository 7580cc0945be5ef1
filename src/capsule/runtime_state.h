#pragma once
// The program's handle on its data directory, and the one process-wide record of which capsule is
// open, behind its mutex.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace qm {

// What the commands that need the application data directory take.
struct AppHandle {
  std::filesystem::path data_dir;
};

struct CapsuleRuntimeState {
  std::optional<std::string> db_path;
  std::optional<std::string> opened_at;  // RFC 3339 UTC ending in "Z"
};

// The managed state: a mutex around the runtime state. `poisoned` is set when a holder of the lock
// failed part-way, so later users can refuse rather than trust a half-written state.
struct ManagedState {
  std::mutex mutex;
  CapsuleRuntimeState capsule;
  bool poisoned = false;
};

}  // namespace qm
