#include "capsule/capsule_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "capsule/capsule_paths.h"
#include "capsule/capsule_records.h"
#include "platform/file_io.h"
#include "platform/hashing.h"
#include "platform/random.h"
#include "platform/time_text.h"
#include "platform/utf8.h"
#include "storage/db.h"

namespace qm {
namespace {

constexpr std::size_t kSaltBytes = 16;
// A meta file holds a time stamp and two short hex strings.
constexpr std::size_t kMaxMetaFileBytes = 64 * 1024;
constexpr std::string_view kCreateIntentSuffix = ".capsule";
constexpr std::size_t kMaxIntentBytes = 4096;

// Something is there, whatever it is (a dangling link included).
Result<bool> anything_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// A create that fails after init_db made the database takes it back, with SQLite's side files.
void remove_new_database(const std::filesystem::path& db_path) {
  std::error_code ignored;
  std::filesystem::remove(db_path, ignored);
  remove_database_side_files(db_path);
}

// An empty file is an empty database to SQLite; O_EXCL makes it ours alone.
Status create_empty_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  return {};
}

// What a process killed while working on this capsule left beside it: temporary files of ours in
// its media folder, and the folder of an index build that never finished. Nothing else is
// touched: a file or link at the build folder's name is not a build's, and a failure to remove
// a leftover only leaves it for the next open.
void sweep_capsule_leftovers(const std::filesystem::path& db_path) {
  remove_temporary_files(capsule_media_path(db_path));
  const std::filesystem::path building = capsule_index_building_path(db_path);
  std::error_code ec;
  if (std::filesystem::symlink_status(building, ec).type() ==
      std::filesystem::file_type::directory) {
    std::filesystem::remove_all(building, ec);
  }
}

// Opens the connection the commands will borrow, then makes the capsule the open one; a failed
// open leaves the state as it was.
Status open_in_state(CapsuleRuntimeState& state, const std::filesystem::path& db_path) {
  std::shared_ptr<const OpenedFiles> files;
  auto db = open_command_db(db_path, &files);
  if (!db) return db.failure();
  state.db = std::make_shared<const sql::Connection>(std::move(*db));
  state.files = std::move(files);
  state.db_path = db_path;
  state.opened_at = now_rfc3339_z();
  return {};
}

// The open capsule's file was replaced, or its log deleted, and the capsule is opened again. Its
// connection goes first: a new one would take the old log and its index, still under the path's
// names, for the new file's. SQLite cannot copy a log back into a file that was moved away, so
// they stay behind when it closes: an old log is removed with its index, once nothing of ours
// holds it.
void close_behind_a_changed_file(CapsuleRuntimeState& state) {
  const OpenedFiles opened = *state.files;
  state = CapsuleRuntimeState{};
  const std::filesystem::path log = opened.db_path.string() + "-wal";
  if (opened.log && identity_of(log) == opened.log) remove_database_side_files(opened.db_path);
}

}  // namespace

std::string hash_passphrase(std::string_view passphrase, std::span<const std::uint8_t> salt) {
  std::string input(reinterpret_cast<const char*>(salt.data()), salt.size());
  input.append(passphrase);
  return sha256_hex(std::string_view(input));
}

Result<CapsuleStatus> create_capsule_file(const AppHandle& app, CapsuleRuntimeState& locked,
                                          std::string_view logical_path,
                                          std::string_view passphrase) {
  if (passphrase.empty()) return fail("Passphrase must not be empty");
  auto db_path = resolve_capsule_path(app, logical_path);
  if (!db_path) return db_path.failure();

  // Two names that differ only in their extension share the meta file and the sidecar folders;
  // taking over another capsule's verifier or index would be worse than refusing the name.
  const std::filesystem::path meta_path = capsule_meta_path(*db_path);
  for (const auto& taken :
       {*db_path, meta_path, capsule_index_path(*db_path), capsule_media_path(*db_path)}) {
    auto exists = anything_at(taken);
    if (!exists) return exists.failure();
    if (*exists) return fail("Capsule file already exists");
  }

  // The database is built under a staging name and renamed into place last, so a crash part-way
  // leaves only a temporary file of ours (removed at the next start), never a half-made capsule
  // that blocks its name.
  const std::filesystem::path staging = temporary_sibling(*db_path);
  if (auto made = create_empty_file(staging); !made) return made.failure();
  if (auto made = init_db(staging, DbFile::must_exist); !made) {
    remove_new_database(staging);
    return made.failure();
  }
  auto salt = os_random_bytes(kSaltBytes);
  if (!salt) {
    remove_new_database(staging);
    return fail("salt: " + salt.error());
  }
  // Between the two renames below a crash would leave the meta file without its database; the
  // note of what is being made lets the next start take that meta file back.
  const std::filesystem::path intent = create_intent_path(staging);
  if (auto noted = write_new_file(intent, db_path->filename().string()); !noted) {
    remove_new_database(staging);
    return noted.failure();
  }
  const auto undo = [&] {
    remove_new_database(staging);
    ::unlink(intent.c_str());
  };
  const CapsuleMetaFile meta{now_utc(), hex_lower(*salt), hash_passphrase(passphrase, *salt)};
  if (auto written = write_new_file(meta_path, write_capsule_meta_file_json(meta)); !written) {
    undo();
    return fail("meta write: " + written.error());
  }
  if (auto placed = rename_no_replace(staging, *db_path); !placed) {
    std::error_code ignored;
    std::filesystem::remove(meta_path, ignored);
    undo();
    return placed.failure();
  }
  ::unlink(intent.c_str());

  if (auto opened = open_in_state(locked, *db_path); !opened) return opened.failure();
  return capsule_status(locked);
}

Result<CapsuleStatus> unlock_capsule_file(const AppHandle& app, CapsuleRuntimeState& locked,
                                          std::string_view logical_path,
                                          std::string_view passphrase) {
  if (passphrase.empty()) return fail("Passphrase must not be empty");
  auto db_path = resolve_capsule_path(app, logical_path);
  if (!db_path) return db_path.failure();
  std::error_code ec;
  const auto found = std::filesystem::status(*db_path, ec);
  if (ec || found.type() == std::filesystem::file_type::not_found) {
    return fail("Capsule file does not exist");
  }

  auto bytes = read_whole_file(capsule_meta_path(*db_path), kMaxMetaFileBytes);
  if (!bytes) return fail("meta read: " + bytes.error());
  if (!utf8_check(*bytes).valid) return fail("meta read: stream did not contain valid UTF-8");
  auto meta = read_capsule_meta_file_json(*bytes);
  if (!meta) return fail("meta parse: " + meta.error());
  auto salt = decode_hex(meta->salt_hex);
  if (!salt) return fail("salt decode: " + salt.error());
  if (!constant_time_equal(hash_passphrase(passphrase, *salt), meta->pass_hash_hex)) {
    return fail("Incorrect passphrase");
  }

  if (locked.db_path == *db_path && locked.files && !locked.files->still_at_path()) {
    close_behind_a_changed_file(locked);
  }
  if (auto migrated = init_db(*db_path, DbFile::must_exist); !migrated) {
    return migrated.failure();
  }
  sweep_capsule_leftovers(*db_path);
  if (auto opened = open_in_state(locked, *db_path); !opened) return opened.failure();
  return capsule_status(locked);
}

std::filesystem::path create_intent_path(const std::filesystem::path& staging) {
  return staging.parent_path() / (staging.filename().string() + std::string(kCreateIntentSuffix));
}

void finish_interrupted_creates(const std::filesystem::path& data_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kCreateIntentSuffix)) continue;
    auto target = read_whole_file(it->path(), kMaxIntentBytes);
    if (!target) continue;
    auto file_name = capsule_file_name(*target);
    if (!file_name || *file_name != *target) continue;
    const std::filesystem::path db_path = data_dir / *file_name;
    auto database = anything_at(db_path);
    // The create checked that no meta file was there before it wrote its own.
    if (database && !*database) {
      std::error_code ignored;
      std::filesystem::remove(capsule_meta_path(db_path), ignored);
    }
  }
}

CapsuleStatus capsule_status(const CapsuleRuntimeState& state) {
  CapsuleStatus status;
  status.is_open = state.db_path.has_value();
  if (state.db_path) status.path = utf8_lossy(state.db_path->string());
  status.opened_at = state.opened_at;
  return status;
}

}  // namespace qm
