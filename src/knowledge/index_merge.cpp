#include "knowledge/index_merge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include <xapian.h>

#include "platform/file_descriptor.h"

extern char** environ;

namespace qm::index_merge {
namespace {

namespace fs = std::filesystem;

// How often a waiting build asks whether it should stop: a stop waits at most this long, and a
// merge of minutes wakes the waiting thread no more than a hundred times a second.
constexpr int kStopPollMs = 10;
// The exit status of a child the dynamic loader could not start (a library missing, say): such a
// child never ran, and the merge runs in this process instead.
constexpr int kCouldNotRun = 127;
// Enough of the child's standard error for any engine's failure text.
constexpr std::size_t kMaxErrorText = 4096;

class StoppableCompactor : public Xapian::Compactor {
 public:
  explicit StoppableCompactor(const std::function<bool()>& stop) : stop_(stop) {}
  void set_status(const std::string&, const std::string&) override {
    if (stop_ && stop_()) throw Stopped{};
  }
  struct Stopped {};

 private:
  const std::function<bool()>& stop_;
};

// A started child, killed and reaped when it goes out of scope unless it was reaped already: no
// way out of the wait leaves it running or as a zombie.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() {
    if (pid_ <= 0) return;
    (void)::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  // Once reaped, the pid may name another process: it is never signalled again.
  void forget() { pid_ = -1; }

 private:
  pid_t pid_;
};

// A posix_spawn helper object, initialised on construction and destroyed with its owner.
template <typename Object, int (*init)(Object*), int (*destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  Object* get() { return &object_; }

 private:
  Object object_{};
  bool ok_ = false;
};

using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child's standard error goes to a pipe whose reading end only this process holds, read
// without blocking; stdin and stdout are /dev/null, and no other descriptor of this process
// reaches the child. Its signal mask and dispositions are reset: the spawning thread's are not
// the child's business.
bool prepare_spawn(SpawnActions& actions, SpawnAttributes& attributes, int error_fd) {
  if (!actions.ok() || !attributes.ok()) return false;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  return posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(actions.get(), error_fd, 2) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) == 0 &&
         posix_spawnattr_setsigmask(attributes.get(), &none) == 0 &&
         posix_spawnattr_setsigdefault(attributes.get(), &all) == 0 &&
         posix_spawnattr_setflags(attributes.get(),
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Reads what the child wrote so far; false once the pipe is at its end (or broken).
bool read_errors(int fd, std::string& text) {
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      // Past the limit the rest is read and dropped, so a chatty child never blocks on the pipe.
      const std::size_t room = text.size() < kMaxErrorText ? kMaxErrorText - text.size() : 0;
      text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

Status child_outcome(int wait_status, const std::string& errors) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
  if (const std::string text = trimmed(errors); !text.empty()) return fail(text);
  if (WIFSIGNALED(wait_status)) {
    return fail("the merge process was ended by signal " + std::to_string(WTERMSIG(wait_status)));
  }
  return fail("the merge process ended with exit status " +
              std::to_string(WEXITSTATUS(wait_status)));
}

}  // namespace

Status merge_here(const std::vector<fs::path>& segments, const fs::path& output,
                  const std::function<bool()>& stop) {
  try {
    Xapian::Database sources;
    for (const auto& segment : segments) sources.add_database(Xapian::Database(segment.string()));
    StoppableCompactor compactor(stop);
    // Document ids are already disjoint and in message order: keep them.
    sources.compact(output.string(), Xapian::DBCOMPACT_NO_RENUMBER | Xapian::DB_BACKEND_GLASS, 0,
                    compactor);
  } catch (const StoppableCompactor::Stopped&) {
    return fail("the merge was stopped", FailureCode::cancelled);
  } catch (const Xapian::Error& e) {
    return fail(e.get_description());
  }
  return {};
}

// Every program that runs a build (the desktop program, the harness, the test and bench
// programs) is built into the tree's top folder, beside the merge program; an installed desktop
// program lies in bin/ with the merge program in its libexec folder (QM_INDEX_MERGE_FROM_BINDIR,
// relative). Both are found from the running executable's own path, so a moved tree or a
// relocated prefix finds its own copy, never another build's.
std::optional<fs::path> find_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const fs::path here = self.parent_path();
  for (const fs::path& candidate :
       {here / kProgramName,
        (here / QM_INDEX_MERGE_FROM_BINDIR / kProgramName).lexically_normal()}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<Status> merge_in_child(const fs::path& program, const std::vector<fs::path>& segments,
                                     const fs::path& output, const ChildOptions& options) {
  std::vector<std::string> arguments = {program.string(), std::to_string(::getpid()),
                                        output.string()};
  for (const auto& segment : segments) arguments.push_back(segment.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  FileDescriptor errors_in(ends[0]);
  FileDescriptor errors_out(ends[1]);
  if (::fcntl(errors_in.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
  SpawnActions actions;
  SpawnAttributes attributes;
  if (!prepare_spawn(actions, attributes, errors_out.get())) return std::nullopt;
  // posix_spawn, never fork alone: this process runs threads, and only an exec'd child is safe.
  pid_t started = 0;
  if (::posix_spawn(&started, program.c_str(), actions.get(), attributes.get(), argv.data(),
                    environ) != 0) {
    return std::nullopt;
  }
  ChildProcess child(started);
  errors_out.reset();
  if (options.started) options.started(child.pid());

  // Woken by the child's end (a pidfd, where the kernel has them), its error text, or the poll
  // interval, whichever comes first.
  FileDescriptor child_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  std::string errors;
  bool errors_open = true;
  bool killed = false;
  int wait_status = 0;
  for (;;) {
    if (!killed && options.stop && options.stop()) {
      // The child is not reaped yet, so its pid is still its own.
      (void)::kill(child.pid(), SIGKILL);
      killed = true;
    }
    const pid_t waited = ::waitpid(child.pid(), &wait_status, killed ? 0 : WNOHANG);
    if (waited == child.pid()) {
      child.forget();
      break;
    }
    if (waited < 0 && errno != EINTR) {
      // Nothing to reap (another part of the program reaped it): its outcome is unknown.
      child.forget();
      return killed ? fail("the merge was stopped", FailureCode::cancelled)
                    : fail("the merge process's exit status was lost");
    }
    if (waited != 0) continue;
    pollfd watched[2];
    nfds_t count = 0;
    if (errors_open) watched[count++] = {errors_in.get(), POLLIN, 0};
    if (child_fd) watched[count++] = {child_fd.get(), POLLIN, 0};
    (void)::poll(watched, count, kStopPollMs);
    if (errors_open && watched[0].revents != 0) errors_open = read_errors(errors_in.get(), errors);
  }
  if (errors_open) (void)read_errors(errors_in.get(), errors);
  // A stop wins over whatever the child did meanwhile: the build is not to go on.
  if (killed) return fail("the merge was stopped", FailureCode::cancelled);
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kCouldNotRun) return std::nullopt;
  return child_outcome(wait_status, errors);
}

int run_program(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PARENT_PID OUTPUT SEGMENT...\n", argv[0]);
    return 2;
  }
  const std::string_view parent_text = argv[1];
  pid_t parent = 0;
  const auto [end, error] =
      std::from_chars(parent_text.data(), parent_text.data() + parent_text.size(), parent);
  if (error != std::errc{} || end != parent_text.data() + parent_text.size() || parent <= 0) {
    std::fprintf(stderr, "not a process id: %s\n", argv[1]);
    return 2;
  }
  // Killed when the thread that started it ends, which waits for it unless its program died; a
  // parent that died before this line leaves the child with another parent, and nothing to do.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return 2;

  std::vector<fs::path> segments(argv + 3, argv + argc);
  if (auto merged = merge_here(segments, argv[2], {}); !merged) {
    std::fprintf(stderr, "%s\n", merged.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace qm::index_merge
