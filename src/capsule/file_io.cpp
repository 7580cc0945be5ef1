/*
 * Reads a whole file into memory and replaces a whole file in one step, through POSIX descriptors
 * that a small guard closes on the way out. A replacement is written to a uniquely named file in
 * the target's own folder, synced, closed and only then renamed over the target; sharing the
 * folder keeps the rename from having to cross file systems.
 */
#include "capsule/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qm {
namespace {

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Process id and counter together keep two writers from sharing a name: for /d/capsules.json, the
// third call in process 41 gives /d/.capsules.json.tmp-41-2.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  // Built by appending: GCC 12 at -O3 misreads `"." + std::string` as an overlapping copy.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  return path.parent_path() / name;
}

}  // namespace

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(os_error_text(errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temporary = temporary_sibling(path);
  // Takes the code by value, so errno is read before unlink can overwrite it.
  const auto failed = [&](int code) {
    ::unlink(temporary.c_str());
    return fail(os_error_text(code));
  };
  {
    FileDescriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    // Returns without unlinking: O_EXCL refuses an existing file, so nothing at that name was made
    // by this call.
    if (file.fd < 0) return fail(os_error_text(errno));
    std::size_t written = 0;
    // A write may take only part: if 4 of 10 bytes go out, the next round starts at offset 4 with
    // 6 left. Empty content skips the loop and leaves an empty file.
    while (written < content.size()) {
      const ssize_t put = ::write(file.fd, content.data() + written, content.size() - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      written += static_cast<std::size_t>(put);
    }
    // Synced before the rename, or a crash could leave the new name on content that never reached
    // the disk.
    if (::fsync(file.fd) != 0) return failed(errno);
    const int fd = file.fd;
    // Disowned before the explicit close, whose error matters here, so the destructor does not
    // close the same number twice.
    file.fd = -1;
    if (::close(fd) != 0) return failed(errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  // Make the rename itself durable; a folder that cannot be synced changes nothing for readers.
  FileDescriptor dir{::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

}  // namespace qm
