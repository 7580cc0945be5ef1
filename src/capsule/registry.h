#pragma once
// The capsule registry: `config/capsules.json` in the application data directory, the list of
// capsules the user has named with one of them marked active.
//
// Bookkeeping only: no operation here opens, creates or checks a capsule database, and the
// active entry is not necessarily the open capsule. Every operation loads the file afresh; the
// changing ones write it back whole (through a temporary file and a rename) and answer the
// registry as it was changed, with the `last_updated_at` it was loaded with.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "capsule/capsule_records.h"
#include "capsule/runtime_state.h"

namespace qm {

// {data dir}/config/capsules.json, creating the config folder.
Result<std::filesystem::path> registry_path(const AppHandle& app);
// Reads the file; when there is none, writes and answers a new, empty registry.
Result<CapsuleRegistry> load_registry(const AppHandle& app);
// Writes a copy stamped with the current time; `registry` itself keeps its stamp.
Status save_registry(const AppHandle& app, const CapsuleRegistry& registry);

// The five registry commands.
Result<CapsuleRegistry> get_capsule_registry(const AppHandle& app);
Result<CapsuleRegistry> create_capsule_entry(const AppHandle& app, std::string_view name,
                                             std::string_view path,
                                             std::optional<std::string> description,
                                             std::optional<std::string> color);
Result<CapsuleRegistry> set_active_capsule_entry(const AppHandle& app, std::string_view capsule_id);
Result<CapsuleRegistry> rename_capsule_entry(const AppHandle& app, std::string_view capsule_id,
                                             std::string_view new_name);
// Removes an entry, and with `delete_file` its database and meta file. The file of the capsule
// that is open now is never deleted, whichever entry is the registry's active one, so `state` is
// read (under its lock) when a file is to be deleted.
Result<CapsuleRegistry> delete_capsule_entry(const AppHandle& app, ManagedState& state,
                                             std::string_view capsule_id, bool delete_file);

}  // namespace qm
