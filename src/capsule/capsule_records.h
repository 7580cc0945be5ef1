#pragma once
// The records of the capsule registry file and of a capsule's meta file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/time_text.h"
#include "records/record.h"
#include "records/utc_time_codec.h"

namespace qm {

// One registry entry. Timestamps stay text: the registry never parses them.
struct CapsuleMeta {
  std::string id;
  std::string name;
  std::string path;
  std::string created_at;
  std::string last_opened_at;
  std::optional<std::string> color;
  std::optional<std::string> description;
  std::optional<bool> is_default;
  bool operator==(const CapsuleMeta&) const = default;
};
QM_RECORD(CapsuleMeta, "CapsuleMeta", QM_FIELD(id), QM_FIELD(name), QM_FIELD(path),
          QM_FIELD(created_at), QM_FIELD(last_opened_at), QM_FIELD(color), QM_FIELD(description),
          QM_FIELD(is_default))

// The registry file `config/capsules.json` and the answer of the registry commands.
struct CapsuleRegistry {
  std::vector<CapsuleMeta> capsules;
  std::optional<std::string> active_capsule_id;
  std::string last_updated_at;
  bool operator==(const CapsuleRegistry&) const = default;
};
QM_RECORD(CapsuleRegistry, "CapsuleRegistry", QM_FIELD(capsules), QM_FIELD(active_capsule_id),
          QM_FIELD(last_updated_at))

// The meta file beside a capsule database. Its failure texts name it "CapsuleMeta" too.
struct CapsuleMetaFile {
  UtcTime created_at{};
  std::string salt_hex;
  std::string pass_hash_hex;
  bool operator==(const CapsuleMetaFile&) const = default;
};
QM_RECORD(CapsuleMetaFile, "CapsuleMeta", QM_FIELD(created_at), QM_FIELD(salt_hex),
          QM_FIELD(pass_hash_hex))

// Which CapsuleMeta field a registry entry key names (exact bytes), or none.
std::optional<std::size_t> capsule_meta_field_index(std::string_view key);

// The registry file's text to the registry; failures carry " at line L column C". The caller
// puts "parse registry: " before the text.
Result<CapsuleRegistry> read_capsule_registry_json(std::string_view text);
// One entry, object or array form, from its own text.
Result<CapsuleMeta> read_capsule_entry_json(std::string_view text);
// The registry file's text: pretty, keys in declaration order, absent values as null.
std::string write_capsule_registry_json(const CapsuleRegistry& registry);
// The registry commands' answer: compact.
std::string write_capsule_registry_compact(const CapsuleRegistry& registry);

// The meta file's bytes to the record ("meta parse: " is the caller's prefix).
Result<CapsuleMetaFile> read_capsule_meta_file_json(std::string_view bytes);
// The meta file's text: pretty, `created_at` in UTC ending in "Z".
std::string write_capsule_meta_file_json(const CapsuleMetaFile& meta);

}  // namespace qm
