#include "knowledge/index_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "capsule/capsule_paths.h"
#include "platform/file_io.h"
#include "platform/time_text.h"

namespace qm::index_files {

std::filesystem::path index_dir(const std::filesystem::path& db_path) {
  return capsule_index_path(db_path);
}

std::filesystem::path build_dir(const std::filesystem::path& db_path) {
  std::filesystem::path dir = capsule_index_path(db_path);
  dir += ".building";
  return dir;
}

bool something_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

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
    if (type == std::filesystem::file_type::regular ||
        type == std::filesystem::file_type::directory) {
      const bool directory = type == std::filesystem::file_type::directory;
      if (auto synced = sync_listed_entry(it->path(), directory); !synced) return synced;
    }
  }
  if (ec) return fail(os_error_text(ec.value()));
  return fsync_path(dir, true);
}

Status swap_into_place(const std::filesystem::path& fresh, const std::filesystem::path& target) {
  int rc = 0;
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
