/*
 * Binds the generic record reader and writer to the capsule types, so the JSON shape comes from
 * their QM_RECORD descriptions; files are written pretty and the commands' answer compact.
 */
#include "capsule/capsule_records.h"

namespace qm {

std::optional<std::size_t> capsule_meta_field_index(std::string_view key) {
  const auto& keys = description_of<CapsuleMeta>().keys;
  const std::size_t index = detail::find_key(keys, key);
  // find_key answers the key count when nothing matches: with the eight CapsuleMeta keys, 8 means
  // unknown and becomes nullopt.
  if (index == keys.size()) return std::nullopt;
  return index;
}

Result<CapsuleRegistry> read_capsule_registry_json(std::string_view text) {
  return read_json_text<CapsuleRegistry>(text);
}

Result<CapsuleMeta> read_capsule_entry_json(std::string_view text) {
  return read_json_text<CapsuleMeta>(text);
}

std::string write_capsule_registry_json(const CapsuleRegistry& registry) {
  return write_json(registry, JsonStyle::pretty);
}

std::string write_capsule_registry_compact(const CapsuleRegistry& registry) {
  return write_json(registry, JsonStyle::compact);
}

Result<CapsuleMetaFile> read_capsule_meta_file_json(std::string_view bytes) {
  return read_json_text<CapsuleMetaFile>(bytes);
}

std::string write_capsule_meta_file_json(const CapsuleMetaFile& meta) {
  return write_json(meta, JsonStyle::pretty);
}

}  // namespace qm
