/*
 * Keeps the list of named capsules in one JSON file and carries out the commands that change it.
 * Each changing command loads the list, checks its input, edits the copy in memory and saves it
 * whole, so a refused change is never written. A newly created entry becomes the active one, and
 * the active entry cannot be removed until another is made active. Removal with its file is the
 * one operation that looks beyond the registry: it asks the managed state which database is open,
 * and deletes the files before it saves the shortened list.
 */
#include "capsule/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "capsule/capsule_paths.h"
#include "platform/file_io.h"
#include "platform/random.h"
#include "platform/time_text.h"
#include "platform/utf8.h"
#include "storage/db.h"

namespace qm {
namespace {

constexpr std::string_view kNotFoundText = "Capsule not found";
// Some 20,000 entries of ordinary length; a registry is a short list a person keeps.
constexpr std::size_t kMaxRegistryBytes = 8 * 1024 * 1024;

// The prefix sets a failed write apart from the read and parse failures that load_registry
// reports.
Status write_registry_file(const std::filesystem::path& path, const CapsuleRegistry& registry) {
  if (auto written = write_file_replacing(path, write_capsule_registry_json(registry)); !written) {
    return fail("write registry: " + written.error());
  }
  return {};
}

// Matches the id exactly and gives null when no entry has it. The pointer goes into
// registry.capsules, so adding or erasing entries makes it invalid.
CapsuleMeta* find_entry(CapsuleRegistry& registry, std::string_view capsule_id) {
  auto it = std::find_if(registry.capsules.begin(), registry.capsules.end(),
                         [&](const CapsuleMeta& entry) { return entry.id == capsule_id; });
  return it == registry.capsules.end() ? nullptr : &*it;
}

// Whether `path` is the database of the capsule open now. Answers "Capsule state poisoned" when
// the state cannot be trusted to say.
Result<bool> is_open_capsule(ManagedState& state, const std::filesystem::path& path) {
  std::optional<std::filesystem::path> open_path;
  {
    // The path is copied out under the lock and compared after its release, so the file system
    // call below does not hold up other users of the state.
    std::lock_guard lock(state.mutex);
    if (state.poisoned) return fail("Capsule state poisoned");
    open_path = state.capsule.db_path;
  }
  if (!open_path) return false;
  // Equal spellings are settled without touching the disk: /d/./a.db and /d/a.db both normalise to
  // /d/a.db. Other pairs go to equivalent, which also recognises one file reached through a
  // symbolic or hard link.
  if (open_path->lexically_normal() == path.lexically_normal()) return true;
  std::error_code ec;
  return std::filesystem::equivalent(*open_path, path, ec);
}

}  // namespace

Result<std::filesystem::path> registry_path(const AppHandle& app) {
  // An empty data_dir would make the path relative, config/capsules.json under the working
  // directory, so it is refused.
  if (app.data_dir.empty()) return fail("Failed to resolve app data directory: unknown path");
  const std::filesystem::path config = app.data_dir / "config";
  std::error_code ec;
  // A folder that already exists is not an error, so this can run on every load and save.
  std::filesystem::create_directories(config, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return config / "capsules.json";
}

Result<CapsuleRegistry> load_registry(const AppHandle& app) {
  auto path = registry_path(app);
  if (!path) return path.failure();
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    CapsuleRegistry fresh{{}, std::nullopt, now_rfc3339_offset()};
    if (auto written = write_registry_file(*path, fresh); !written) return written.failure();
    return fresh;
  }
  auto bytes = read_whole_file(*path, kMaxRegistryBytes);
  if (!bytes) return fail("read registry: " + bytes.error());
  // Checked before parsing, so badly encoded bytes are reported as a read failure and not as a
  // JSON one.
  if (!utf8_check(*bytes).valid) return fail("read registry: stream did not contain valid UTF-8");
  auto registry = read_capsule_registry_json(*bytes);
  if (!registry) return fail("parse registry: " + registry.error());
  return registry;
}

Status save_registry(const AppHandle& app, const CapsuleRegistry& registry) {
  auto path = registry_path(app);
  if (!path) return path.failure();
  CapsuleRegistry stamped = registry;
  stamped.last_updated_at = now_rfc3339_offset();
  return write_registry_file(*path, stamped);
}

Result<CapsuleRegistry> get_capsule_registry(const AppHandle& app) {
  return load_registry(app);
}

Result<CapsuleRegistry> create_capsule_entry(const AppHandle& app, std::string_view name,
                                             std::string_view path,
                                             std::optional<std::string> description,
                                             std::optional<std::string> color) {
  auto registry = load_registry(app);
  if (!registry) return registry;
  const std::string_view trimmed_name = trim_white_space(name);
  const std::string_view trimmed_path = trim_white_space(path);
  if (trimmed_name.empty() || trimmed_path.empty()) {
    return fail("Capsule name and logical path are required");
  }
  // Called only for its check: the entry keeps the trimmed logical path, and delete_capsule_entry
  // derives the file name from it again.
  if (auto file_name = capsule_file_name(trimmed_path); !file_name) return file_name.failure();
  for (const auto& entry : registry->capsules) {
    // An exact comparison after trimming: " a " collides with a stored "a", while paths that
    // differ only in letter case count as different.
    if (entry.path == trimmed_path) {
      return fail("A capsule with this logical path is already registered");
    }
  }
  const std::string now = now_rfc3339_offset();
  auto id = uuid_v4();
  if (!id) return id.failure();
  // Filled by position, with color before description, the reverse of the parameter order. Both
  // times start as the same instant, and the last field is true only when the list was empty
  // before this entry.
  CapsuleMeta entry{
      *id, std::string(trimmed_name), std::string(trimmed_path), now,
      now, std::move(color),          std::move(description),    registry->capsules.empty()};
  // The id is copied here because the next line moves the entry away.
  registry->active_capsule_id = entry.id;
  registry->capsules.push_back(std::move(entry));
  if (auto saved = save_registry(app, *registry); !saved) return saved.failure();
  return registry;
}

Result<CapsuleRegistry> set_active_capsule_entry(const AppHandle& app,
                                                 std::string_view capsule_id) {
  auto registry = load_registry(app);
  if (!registry) return registry;
  // Looked up before anything changes, so an unknown id cannot become the active one.
  CapsuleMeta* entry = find_entry(*registry, capsule_id);
  if (!entry) return fail(std::string(kNotFoundText));
  registry->active_capsule_id = std::string(capsule_id);
  entry->last_opened_at = now_rfc3339_offset();
  if (auto saved = save_registry(app, *registry); !saved) return saved.failure();
  return registry;
}

Result<CapsuleRegistry> rename_capsule_entry(const AppHandle& app, std::string_view capsule_id,
                                             std::string_view new_name) {
  auto registry = load_registry(app);
  if (!registry) return registry;
  const std::string_view trimmed = trim_white_space(new_name);
  if (trimmed.empty()) return fail("Capsule name must not be empty");
  CapsuleMeta* entry = find_entry(*registry, capsule_id);
  if (!entry) return fail(std::string(kNotFoundText));
  // The id and logical path stay as they are, so the database file name derived from the path does
  // not change with the display name.
  entry->name = std::string(trimmed);
  if (auto saved = save_registry(app, *registry); !saved) return saved.failure();
  return registry;
}

Result<CapsuleRegistry> delete_capsule_entry(const AppHandle& app, ManagedState& state,
                                             std::string_view capsule_id, bool delete_file) {
  auto registry = load_registry(app);
  if (!registry) return registry;
  // Tests the registry's own mark, which need not name the capsule that is open in the program;
  // that one is checked separately before a file is deleted.
  if (registry->active_capsule_id && *registry->active_capsule_id == capsule_id) {
    return fail("Open another capsule before removing the active capsule");
  }
  auto it = std::find_if(registry->capsules.begin(), registry->capsules.end(),
                         [&](const CapsuleMeta& entry) { return entry.id == capsule_id; });
  if (it == registry->capsules.end()) return fail(std::string(kNotFoundText));
  // A copy, because erase invalidates the iterator and the path is still needed to find the files.
  const CapsuleMeta removed = *it;
  // Only the loaded copy loses the entry here. The file on disk keeps it until the save at the
  // end, so a refusal below leaves the capsule registered.
  registry->capsules.erase(it);

  if (delete_file) {
    // The path was read back from the registry file, so it is checked again and not taken on the
    // strength of the check at creation.
    auto file_name = capsule_file_name(removed.path);
    if (!file_name) return fail("Refusing to delete an invalid capsule path");
    if (app.data_dir.empty()) return fail("Failed to resolve app data directory: unknown path");
    const std::filesystem::path db_path = app.data_dir / *file_name;
    auto open_now = is_open_capsule(state, db_path);
    if (!open_now) return open_now.failure();
    if (*open_now) return fail("Open another capsule before deleting the file of the open capsule");
    if (::unlink(db_path.c_str()) != 0) {
      return fail("delete capsule file: " + os_error_text(errno));
    }
    // A connection still on the old file (the memory API's) keeps its own open copies of the log.
    remove_database_side_files(db_path);
    // Errors on the meta file are dropped: the database is already gone, and a leftover meta file
    // must not keep its entry in the list.
    std::error_code ignored;
    const std::filesystem::path meta_path = capsule_meta_path(db_path);
    if (std::filesystem::exists(meta_path, ignored)) std::filesystem::remove(meta_path, ignored);
  }
  if (auto saved = save_registry(app, *registry); !saved) return saved.failure();
  return registry;
}

}  // namespace qm
