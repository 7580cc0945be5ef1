#pragma once
// The command functions of the capsule, registry and open-capsule access, called by the command
// wrappers with their arguments already read.
//
// Every result is a value or a failure text; the command table answers the value as its
// record's JSON and the text unchanged. The page's create and open reach these through the
// capsule switch of the command layer, which also moves the background work to the new capsule.
//   create_capsule(app, state, path, passphrase)  -> Result<CapsuleStatus>
//   open_capsule(app, state, path, passphrase)    -> Result<CapsuleStatus>
//   get_capsule_status(state)                     -> Result<CapsuleStatus>
//   borrow_open_capsule(state)                    -> Result<OpenCapsule>: the open capsule's
//                                                    connection and path, for every command that
//                                                    works on the open capsule
// The registry's commands are in capsule/registry.h, the provider credentials' in
// capsule/credential_store.h.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "capsule/capsule_file.h"
#include "capsule/registry.h"
#include "capsule/runtime_state.h"

namespace qm {

// Both hold the state's lock for their whole run, the schema work included; a failure leaves the
// capsule that was open before open. "Capsule state poisoned" once a holder has failed abnormally.
Result<CapsuleStatus> create_capsule(const AppHandle& app, ManagedState& state, std::string path,
                                     std::string passphrase);
Result<CapsuleStatus> open_capsule(const AppHandle& app, ManagedState& state, std::string path,
                                   std::string passphrase);
Result<CapsuleStatus> get_capsule_status(ManagedState& state);

// The open capsule as a command borrows it: the held connection and the database path, for the
// commands that work with the capsule's files (media, index) as well as its rows.
struct OpenCapsule {
  std::shared_ptr<const sql::Connection> connection;
  std::filesystem::path db_path;
  // Long work reports through `progress` and stops, writing nothing, once `cancel` is set; both
  // may be empty (no one listens, nothing can cancel).
  ProgressSink progress;
  std::shared_ptr<const CancelFlag> cancel;
  // The capsule's index worker; none for a capsule borrowed outside the program's state.
  std::shared_ptr<CapsuleFollower> index_follower;

  const sql::Connection& db() const { return *connection; }
  bool cancelled() const { return cancel && cancel->cancelled(); }
};

// "Capsule state poisoned", "No open capsule", or the open capsule's connection and path.
Result<OpenCapsule> borrow_open_capsule(ManagedState& state);

// Holds the lock only to copy the path: "Capsule state poisoned", "No open capsule", or a copy of
// the open capsule's database path.
Result<std::string> active_capsule_path(ManagedState& state);

}  // namespace qm
