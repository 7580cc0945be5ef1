#pragma once
// The command functions of the capsule, registry and open-capsule access, called by the command
// wrappers with their arguments already read.
//
// Usage (errors travel as the Result's text, which the wrapper answers unchanged):
//   create_capsule(app, state, path, passphrase)  -> Result<CapsuleStatus>, reply write_json(*r)
//   open_capsule(app, state, path, passphrase)    -> Result<CapsuleStatus>
//   get_capsule_status(state)                     -> Result<CapsuleStatus>
//   get_capsule_registry(app)                     -> Result<CapsuleRegistry>, reply
//   create_capsule_entry(app, name, path, description, color)   write_capsule_registry_compact
//   set_active_capsule_entry(app, capsule_id)
//   rename_capsule_entry(app, capsule_id, new_name)
//   delete_capsule_entry(app, state, capsule_id, delete_file)   (capsule/registry.h)
//   active_capsule_path(state)                    -> Result<std::string>: the open capsule's
//                                                    database path, for every command that
//                                                    works on the open capsule
// The provider-credential functions are in capsule/credential_store.h.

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
