#pragma once
// The capsule commands as the page reaches them: creating or opening a capsule, then stopping a
// loopback memory API that still serves another capsule, so that it never serves a capsule that
// is not the open one. A failed create or open changes nothing: the capsule open before stays
// open and so does its server.

#include <string>

#include "capsule/capsule_commands.h"

namespace qm {

Result<CapsuleStatus> create_capsule_for_page(const AppHandle& app, ManagedState& state,
                                              std::string path, std::string passphrase);
Result<CapsuleStatus> open_capsule_for_page(const AppHandle& app, ManagedState& state,
                                            std::string path, std::string passphrase);

}  // namespace qm
