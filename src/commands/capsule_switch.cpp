#include "commands/capsule_switch.h"

#include <utility>

#include "knowledge/index_worker.h"
#include "memory/memory_api.h"

namespace qm {
namespace {

// Takes the worker out of the state and stops it outside the state's lock (its thread never
// takes that lock, but a stop waits for the document it is writing).
void stop_follower(ManagedState& state) {
  std::shared_ptr<CapsuleFollower> follower;
  {
    std::lock_guard lock(state.mutex);
    follower = std::move(state.capsule.index_follower);
  }
  if (follower) follower->stop();
}

// The index of the capsule now open gets a worker of its own; the one of the capsule before is
// stopped first, so two never write one index (the same capsule opened again).
void restart_index_worker(ManagedState& state) {
  stop_follower(state);
  std::optional<std::filesystem::path> path;
  ProgressSink progress;
  std::shared_ptr<const OpenedFiles> opened;
  {
    std::lock_guard lock(state.mutex);
    path = state.capsule.db_path;
    progress = state.progress;
    opened = state.capsule.files;
  }
  if (!path) return;
  auto worker = IndexWorker::start(*path, std::move(progress), {}, std::move(opened));
  std::lock_guard lock(state.mutex);
  state.capsule.index_follower = std::move(worker);
}

Result<CapsuleStatus> after_switch(ManagedState& state, Result<CapsuleStatus> switched) {
  if (switched) {
    restart_index_worker(state);
    if (auto open_path = active_capsule_path(state)) stop_memory_api_for_capsule_switch(*open_path);
  }
  return switched;
}

}  // namespace

Result<CapsuleStatus> create_capsule_for_page(const AppHandle& app, ManagedState& state,
                                              std::string path, std::string passphrase) {
  return after_switch(state, create_capsule(app, state, std::move(path), std::move(passphrase)));
}

Result<CapsuleStatus> open_capsule_for_page(const AppHandle& app, ManagedState& state,
                                            std::string path, std::string passphrase) {
  return after_switch(state, open_capsule(app, state, std::move(path), std::move(passphrase)));
}

void stop_index_worker(ManagedState& state) {
  stop_follower(state);
}

}  // namespace qm
