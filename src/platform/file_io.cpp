/*
 * Reads whole files up to a size limit and installs new content through a temporary file in the
 * target's own folder. Both writers first call write_temporary, which leaves a flushed and closed
 * file; write_file_replacing then renames it over the target, while write_new_file hands it to
 * rename_no_replace, which refuses a name in use. The content is flushed before the rename and the
 * folder after it, so the new name should not reach the disk ahead of its bytes. Failed system
 * calls are reported through os_error_text, and remove_temporary_files finds leftovers by their
 * shared prefix.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/file_descriptor.h"
#include "platform/random.h"

namespace qm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Six bytes give twelve hexadecimal digits after the prefix.
constexpr std::size_t kRandomBytes = 6;

// A path without a folder part has an empty parent, which open would reject, hence the ".".
void sync_folder_of(const std::filesystem::path& path) {
  // Makes a rename durable; a folder that cannot be synced changes nothing for readers.
  FileDescriptor dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// Writes and flushes a new temporary file beside `path`; answers its name.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path,
                                              std::string_view content) {
  const std::filesystem::path temporary = temporary_sibling(path);
  // Takes the error number by value, since unlink may overwrite errno before the text is made.
  const auto failed = [&](int code) {
    ::unlink(temporary.c_str());
    return fail(os_error_text(code));
  };
  // O_EXCL makes open fail on a name in use instead of writing into that file; the umask narrows
  // 0666.
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // Does not go through `failed`: after a clash the name belongs to another file, which must not
  // be unlinked.
  if (file.get() < 0) return fail(os_error_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    // write may accept only a part: when it takes 4 of 10 bytes, the next call starts at offset 4
    // and asks for 6.
    const ssize_t put = ::write(file.get(), content.data() + written, content.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(file.get()) != 0) return failed(errno);
  // Released first, so the destructor does not close the same number again after the checked close
  // below.
  const int fd = file.release();
  if (::close(fd) != 0) return failed(errno);
  return temporary;
}

}  // namespace

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::string name(kTemporaryPrefix);
  auto bytes = os_random_bytes(kRandomBytes);
  if (bytes) {
    for (const std::uint8_t b : *bytes) {
      name += kHexDigits[b >> 4];
      name += kHexDigits[b & 0xF];
    }
  } else {
    // Without the random source the process id still keeps two processes apart; O_EXCL and the
    // no-replace rename keep a clash from doing harm.
    name += std::to_string(::getpid());
  }
  // The same folder as `path`, because a rename cannot cross file systems.
  return path.parent_path() / name;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  // Refuses an oversized file before memory is reserved for it; a file of exactly `max_bytes`
  // passes.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return fail("file is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return fail("file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view content) {
  auto temporary = write_temporary(path, content);
  if (!temporary) return temporary.failure();
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    const int code = errno;
    ::unlink(temporary->c_str());
    return fail(os_error_text(code));
  }
  sync_folder_of(path);
  return {};
}

Status write_new_file(const std::filesystem::path& path, std::string_view content) {
  auto temporary = write_temporary(path, content);
  if (!temporary) return temporary.failure();
  // On success rename_no_replace has already synced the folder.
  if (auto installed = rename_no_replace(*temporary, path); !installed) {
    ::unlink(temporary->c_str());
    return installed;
  }
  return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    sync_folder_of(to);
    return {};
  }
  // EINVAL and ENOSYS lead to the hard link below; another code, such as EEXIST for a name in use,
  // is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  ::unlink(from.c_str());
  sync_folder_of(to);
  return {};
}

// Goes by the prefix alone, so it must not run while a write in `dir` still needs its temporary
// file. An entry that cannot be removed is passed over.
void remove_temporary_files(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTemporaryPrefix)) continue;
    std::error_code ignored;
    // symlink_status does not follow links: a link to a folder is removed as a link, while a real
    // folder stays.
    if (it->symlink_status(ignored).type() == std::filesystem::file_type::directory) continue;
    std::filesystem::remove(it->path(), ignored);
  }
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace qm
