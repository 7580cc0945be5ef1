/*
 * Handles the index folder's life on disk through names beside it in the same parent folder, so
 * that each change of state is a rename within that folder. Building, live and discarded folders
 * differ only by the suffix on one base path. A full build is meant to pass through flush_tree and
 * then swap_into_place, after which the old folder sits at the build path, where discard_dir can
 * rename it aside and remove_discarded can delete it later. No state is kept in memory:
 * discarded_dirs finds the work left over by listing the parent folder. System errors are turned
 * into text at the point of failure, with errno saved wherever a later call could overwrite it.
 */
#include "knowledge/index_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "capsule/capsule_paths.h"
#include "platform/file_descriptor.h"
#include "platform/file_io.h"
#include "platform/time_text.h"

namespace qm::index_files {

std::filesystem::path index_dir(const std::filesystem::path& db_path) {
  return capsule_index_path(db_path);
}

std::filesystem::path build_dir(const std::filesystem::path& db_path) {
  std::filesystem::path dir = capsule_index_path(db_path);
  // += extends the last name without a separator, so "a/chat.idx" becomes "a/chat.idx.building".
  // Using /= would put the build inside the index folder it is to replace.
  dir += ".building";
  return dir;
}

namespace {

constexpr std::string_view kDiscardedInfix = ".discarded-";
// More discarded folders than this at once means something keeps them from going.
constexpr int kMostDiscardedNames = 10000;

// For an index folder "a/chat.idx" this gives "chat.idx.discarded-". discard_dir and
// discarded_dirs both build on it, so a folder renamed by one is recognised by the other.
std::string discarded_prefix(const std::filesystem::path& db_path) {
  return capsule_index_path(db_path).filename().string() + std::string(kDiscardedInfix);
}

// With the prefix "chat.idx.discarded-", the name "chat.idx.discarded-12" passes, while the bare
// prefix and "chat.idx.discarded-12a" do not. This decides what gets deleted, so loosening it
// would widen what remove_discarded takes.
bool is_discarded_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  const std::string_view number = name.substr(prefix.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the open folder, read before any goes (a listing that changes as it is read may
// skip entries).
Result<std::vector<std::string>> names_in(int dir_fd) {
  // closedir also closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's dir_fd stays open for the openat and unlinkat calls that follow.
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return fail(os_error_text(errno));
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    // fdopendir takes ownership only when it succeeds. Here the duplicate is still ours to close,
    // and close may change errno.
    const int saved = errno;
    ::close(listing_fd);
    return fail(os_error_text(saved));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the work in the loop may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return fail(os_error_text(errno));
  return names;
}

// Removes the entry `name` of the open folder `parent_fd`; a folder is opened without following
// a link, so a link that replaced it is removed as a link.
Status remove_at(int parent_fd, const std::string& name, const std::function<bool()>& stop) {
  if (stop()) return fail("cancelled", FailureCode::cancelled);
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone counts as removed, here and at the later steps, so a repeated
    // or overlapping removal still succeeds.
    return errno == ENOENT ? Status{} : fail(os_error_text(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    const FileDescriptor dir(
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return errno == ENOENT ? Status{} : fail(os_error_text(errno));
    auto names = names_in(dir.get());
    if (!names) return names.failure();
    // A folder can only be unlinked when empty, so its children go first, each resolved against
    // the open descriptor and not by a full path. One descriptor stays open per level of depth. A
    // stop or failure below returns at once and leaves this folder in place.
    for (const auto& child : *names) {
      if (auto removed = remove_at(dir.get(), child, stop); !removed) return removed;
    }
  }
  if (::unlinkat(parent_fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> discard_dir(const std::filesystem::path& dir,
                                          const std::filesystem::path& db_path) {
  const std::filesystem::path parent = capsule_index_path(db_path).parent_path();
  const std::string prefix = discarded_prefix(db_path);
  // Tries numbers from 1 and takes the first free one: with 1 and 3 in use, the folder becomes 2.
  // The rename itself tests for the name, so there is no gap between check and use in which
  // another process could take it. Only EEXIST moves on to the next number; another error ends the
  // search.
  for (int n = 1; n <= kMostDiscardedNames; ++n) {
    const std::filesystem::path aside = parent / (prefix + std::to_string(n));
    // Never onto anything already there: an empty folder of that name would be replaced.
    if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail("too many discarded index folders");
}

std::vector<std::filesystem::path> discarded_dirs(const std::filesystem::path& db_path) {
  const std::filesystem::path index = capsule_index_path(db_path);
  // A bare relative database name has an empty parent path, which cannot be listed, so "." stands
  // in for it.
  const std::filesystem::path parent = index.parent_path().empty() ? "." : index.parent_path();
  const std::string prefix = discarded_prefix(db_path);
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // A listing error ends the loop without being reported: the result holds what was found until
  // then, and is empty when the parent cannot be opened.
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_discarded_name(it->path().filename().string(), prefix)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) {
      found.push_back(it->path());
    }
  }
  // The order is that of the path text, not of the numbers: "-10" sorts before "-2".
  std::sort(found.begin(), found.end());
  return found;
}

Status remove_discarded(const std::filesystem::path& db_path, const std::function<bool()>& stop) {
  const auto discarded = discarded_dirs(db_path);
  if (discarded.empty()) return {};
  // Every path from discarded_dirs lies directly in the same parent, so the first one's parent
  // serves for all. After a cancelled call the unfinished folder still has its discarded name, and
  // the next call finds it again.
  const std::filesystem::path parent = discarded.front().parent_path();
  const FileDescriptor parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return fail(os_error_text(errno));
  for (const auto& dir : discarded) {
    if (auto removed = remove_at(parent_fd.get(), dir.filename().string(), stop); !removed) {
      return removed;
    }
  }
  return {};
}

// Looks at the entry itself, which is why a dangling link counts. A path that cannot be examined,
// for instance for lack of permission, answers false like an absent one.
bool something_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Succeeds when nothing is at the path, since remove_all does not treat that as an error.
Status remove_entry(const std::filesystem::path& path) {
  std::error_code ec;
  // remove_all looks at the entry itself: a link goes as a link, its target stays.
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Status fsync_path(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(saved));
  return {};
}

namespace {

// fsyncs an entry met while walking a folder. One that has gone since it was listed (a commit
// renamed its new version file into place meanwhile) is no failure: that commit is flushed by a
// later walk.
Status sync_listed_entry(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status{} : fail(os_error_text(errno));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(saved));
  return {};
}

}  // namespace

Status flush_tree(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return fail(os_error_text(ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec.value()));
    const auto type = it->symlink_status(ec).type();
    if (ec == std::errc::no_such_file_or_directory) continue;  // gone since it was listed
    if (ec) return fail(os_error_text(ec.value()));
    // Links and special files are not opened; their names are covered by the fsync of the folder
    // that holds them.
    if (type == std::filesystem::file_type::regular ||
        type == std::filesystem::file_type::directory) {
      const bool directory = type == std::filesystem::file_type::directory;
      if (auto synced = sync_listed_entry(it->path(), directory); !synced) return synced;
    }
  }
  // A failed increment turns the iterator into the end iterator, so a walk that was cut short
  // leaves the loop like a finished one and is told apart only here.
  if (ec) return fail(os_error_text(ec.value()));
  // The iterator does not yield the starting folder itself, so its own entries are flushed
  // separately.
  return fsync_path(dir, true);
}

// Flushes only the names in the parent, not what `fresh` contains, so call flush_tree on it first.
// A failure from that last flush comes after the rename: the new index is then already at
// `target`.
Status swap_into_place(const std::filesystem::path& fresh, const std::filesystem::path& target) {
  int rc = 0;
  // RENAME_EXCHANGE needs both paths to exist, so a first build, with nothing at `target`, takes
  // the plain rename.
  if (something_at(target)) {
    // One atomic step: readers see the old index or the new one, never neither.
    rc = ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  } else {
    rc = ::rename(fresh.c_str(), target.c_str());
  }
  if (rc != 0) return fail(os_error_text(errno));
  const auto parent =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  return fsync_path(parent, true);
}

std::optional<std::string> modification_time_text(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return format_rfc3339_offset(
      UtcTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)));
}

}  // namespace qm::index_files
