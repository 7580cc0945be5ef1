#include "commands/capsule_switch.h"

#include "memory/memory_api.h"

namespace qm {
namespace {

Result<CapsuleStatus> after_switch(ManagedState& state, Result<CapsuleStatus> switched) {
  if (switched) {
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

}  // namespace qm
