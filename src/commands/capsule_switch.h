#pragma once
// The capsule commands as the page reaches them: creating or opening a capsule, then starting the
// new capsule's index worker (the old one's stopped first) and stopping a loopback memory API that
// still serves another capsule, so that it never serves a capsule that is not the open one. A
// failed create or open changes nothing: the capsule open before stays open and so do its worker
// and its server.

#include <string>

#include "capsule/capsule_commands.h"

namespace qm {

Result<CapsuleStatus> create_capsule_for_page(const AppHandle& app, ManagedState& state,
                                              std::string path, std::string passphrase);
Result<CapsuleStatus> open_capsule_for_page(const AppHandle& app, ManagedState& state,
                                            std::string path, std::string passphrase);

// Stops the open capsule's index worker at a safe point (the index stays as last committed;
// changes it had not applied are applied after the next open) and waits for its thread. For the
// program's exit; a later capsule open starts a new worker.
void stop_index_worker(ManagedState& state);

}  // namespace qm
