#pragma once
// Creating a capsule and opening it behind its passphrase check.
//
// A capsule is one SQLite file directly in the application data directory, with a meta file
// beside it holding a random salt and SHA-256(salt + passphrase). The passphrase only gates the
// open; the database itself is not enciphered. Both operations expect the caller to hold the
// state's lock for the whole call and assign the state only as their very last step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capsule/runtime_state.h"
#include "records/record.h"

namespace qm {

// The answer of create_capsule, open_capsule and get_capsule_status.
struct CapsuleStatus {
  bool is_open = false;
  std::optional<std::string> path;       // the database's full path, or null
  std::optional<std::string> opened_at;  // RFC 3339 UTC ending in "Z", or null
};
QM_RECORD(CapsuleStatus, "CapsuleStatus", QM_FIELD(is_open), QM_FIELD(path), QM_FIELD(opened_at))

// SHA-256 over the salt bytes followed by the passphrase's bytes, 64 lowercase hex digits.
std::string hash_passphrase(std::string_view passphrase, std::span<const std::uint8_t> salt);

// Makes a new capsule (database with its full schema, then the meta file) and makes it the open
// one. Refuses a name whose database, meta file, index folder or media folder exists already;
// removes the database again when a later step fails.
Result<CapsuleStatus> create_capsule_file(const AppHandle& app, CapsuleRuntimeState& locked,
                                          std::string_view logical_path,
                                          std::string_view passphrase);

// Checks the passphrase against the meta file, brings the schema up to date and makes the
// capsule the open one. A failure leaves `locked` as it was, unless it held this capsule on a
// file since replaced or on a log since deleted: that connection is closed first.
Result<CapsuleStatus> unlock_capsule_file(const AppHandle& app, CapsuleRuntimeState& locked,
                                          std::string_view logical_path,
                                          std::string_view passphrase);

CapsuleStatus capsule_status(const CapsuleRuntimeState& state);

// The note a create keeps beside its staging database while it installs the capsule's files: a
// temporary file of ours holding the capsule's file name.
std::filesystem::path create_intent_path(const std::filesystem::path& staging);

// At start, before the temporary files are removed: a create that died between installing the
// meta file and its database left a note; its meta file, alone without a database, is removed so
// that the name is free again.
void finish_interrupted_creates(const std::filesystem::path& data_dir);

}  // namespace qm
