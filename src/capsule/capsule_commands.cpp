/*
 * Runs the capsule commands one at a time under the state's mutex. Create, open and status pass
 * through one wrapper that turns an escaping exception into a failure and poisons the state, which
 * nothing here undoes. The last two functions only copy out of the state, so they lock it
 * themselves.
 */
#include "capsule/capsule_commands.h"

#include <exception>
#include <mutex>

namespace qm {
namespace {

constexpr std::string_view kPoisonedText = "Capsule state poisoned";

// Runs `work` with the state locked. An exception escaping it marks the state poisoned, since
// the work may have stopped half-way through changing it; every later user then refuses.
template <class Work>
auto with_locked_state(ManagedState& state, Work&& work) -> decltype(work(state.capsule)) {
  // Locked outside the try block, so the handlers still hold the mutex when they set `poisoned`.
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail(std::string(kPoisonedText));
  try {
    // A failure that `work` returns, such as a wrong passphrase, passes through without poisoning.
    return work(state.capsule);
  } catch (const std::exception& e) {
    state.poisoned = true;
    return fail(e.what());
  } catch (...) {
    state.poisoned = true;
    return fail(std::string(kPoisonedText));
  }
}

}  // namespace

Result<CapsuleStatus> create_capsule(const AppHandle& app, ManagedState& state, std::string path,
                                     std::string passphrase) {
  return with_locked_state(state, [&](CapsuleRuntimeState& locked) {
    return create_capsule_file(app, locked, path, passphrase);
  });
}

Result<CapsuleStatus> open_capsule(const AppHandle& app, ManagedState& state, std::string path,
                                   std::string passphrase) {
  return with_locked_state(state, [&](CapsuleRuntimeState& locked) {
    return unlock_capsule_file(app, locked, path, passphrase);
  });
}

Result<CapsuleStatus> get_capsule_status(ManagedState& state) {
  // The return type is spelled out because the wrapper takes it over and must be able to return a
  // Failure too.
  return with_locked_state(state, [](CapsuleRuntimeState& locked) -> Result<CapsuleStatus> {
    return capsule_status(locked);
  });
}

Result<std::string> active_capsule_path(ManagedState& state) {
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail(std::string(kPoisonedText));
  if (!state.capsule.db_path) return fail("No open capsule");
  return state.capsule.db_path->string();
}

Result<OpenCapsule> borrow_open_capsule(ManagedState& state) {
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail(std::string(kPoisonedText));
  if (!state.capsule.db_path || !state.capsule.db) return fail("No open capsule");
  // Sharing the connection keeps it alive for the borrower even if another capsule is opened
  // meanwhile.
  return OpenCapsule{state.capsule.db, *state.capsule.db_path, state.progress,
                     state.long_work_cancel, state.capsule.index_follower};
}

}  // namespace qm
