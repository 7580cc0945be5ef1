#include "commands/long_work.h"

#include <pthread.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "commands/dispatcher.h"
#include "platform/utf8.h"
#include "storage/db.h"

namespace qm {
namespace {

// The long commands parse and walk nested values as the command thread's do.
constexpr size_t kStackBytes = 8u * 1024 * 1024;

constexpr std::string_view kImportCommand = "import_ai_export";

struct LongCommand {
  std::string_view name;
  std::string_view running_text;  // what the refusals say runs
};

constexpr std::array<LongCommand, 2> kLongCommands{{
    {kImportCommand, "An import"},
    {"rebuild_fulltext_index", "An index rebuild"},
}};

// Opening or creating a capsule would take the running command's capsule away from it.
constexpr std::array<std::string_view, 2> kCapsuleSwitches{"create_capsule", "open_capsule"};

// A write on the shared connection otherwise waits this long for the lock, as SQLite's own
// busy timeout of the connection did.
constexpr auto kBusyWait = std::chrono::milliseconds(5000);
constexpr auto kBusyStep = std::chrono::milliseconds(10);

std::string_view running_text(std::string_view name) {
  for (const auto& command : kLongCommands) {
    if (command.name == name) return command.running_text;
  }
  return "A long command";
}

bool is_capsule_switch(std::string_view name) {
  for (auto switch_name : kCapsuleSwitches) {
    if (switch_name == name) return true;
  }
  return false;
}

CommandReply busy_refusal(std::string_view running) {
  return CommandReply::error(std::string(running_text(running)) +
                             " is running; wait for it to finish or cancel it");
}

void* run_lane(void* lane) {
  auto* run = static_cast<std::function<void()>*>(lane);
  (*run)();
  return nullptr;
}

}  // namespace

bool is_long_command(std::string_view name) {
  for (const auto& command : kLongCommands) {
    if (command.name == name) return true;
  }
  return false;
}

LongWorkLane::LongWorkLane(CommandContext& ctx) : ctx_(ctx) {}

LongWorkLane::~LongWorkLane() {
  stop();
}

bool LongWorkLane::busy() const {
  MutexLock lock(mutex_);
  return job_.has_value();
}

std::optional<CommandReply> LongWorkLane::run_or_start(
    const Invoke& invoke, Done done, const std::function<CommandReply()>& run_here) {
  if (!is_long_command(invoke.name)) {
    {
      MutexLock lock(mutex_);
      if (job_ && is_capsule_switch(invoke.name)) return busy_refusal(running_name_);
    }
    refused_write_.store(false);
    CommandReply reply = run_here();
    if (!reply.ok && refused_write_.exchange(false)) {
      return CommandReply::error(
          "An import is running; this change can be made once it has finished");
    }
    return reply;
  }

  MutexLock lock(mutex_);
  if (stopping_) return CommandReply::error("The program is closing");
  if (job_) return busy_refusal(running_name_);
  // The shared connection is used only by this thread, so its handler is set here.
  if (auto open = borrow_open_capsule(ctx_.state)) install_busy_handler(open->connection);
  auto cancel = std::make_shared<CancelFlag>();
  {
    std::lock_guard state_lock(ctx_.state.mutex);
    ctx_.state.long_work_cancel = cancel;
  }
  cancel_ = cancel;
  running_name_ = invoke.name;
  import_writing_.store(invoke.name == kImportCommand);
  job_ = Job{invoke, std::move(done), std::move(cancel)};
  if (!thread_) {
    auto* body = new std::function<void()>([this] { loop(); });
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_lane, body);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete body;
      job_.reset();
      import_writing_.store(false);
      return CommandReply::error(std::string("could not start the long-work thread: ") +
                                 std::strerror(rc));
    }
    thread_ = thread;
    lane_body_.reset(body);
  }
  lock.unlock();
  wake_.notify_all();
  return std::nullopt;
}

void LongWorkLane::cancel() {
  MutexLock lock(mutex_);
  if (job_ && cancel_) cancel_->cancel();
}

void LongWorkLane::stop() {
  std::optional<pthread_t> thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    if (job_ && cancel_) cancel_->cancel();
    thread = std::exchange(thread_, std::nullopt);
  }
  wake_.notify_all();
  if (thread) pthread_join(*thread, nullptr);
}

void LongWorkLane::loop() {
  for (;;) {
    MutexLock lock(mutex_);
    while (!stopping_ && !(job_ && !started_)) wake_.wait(lock.native());
    if (!job_ || started_) return;  // stopping with nothing waiting
    started_ = true;
    Job job = *job_;
    lock.unlock();

    CommandReply reply = run_job(job);

    lock.lock();
    job_.reset();
    started_ = false;
    cancel_.reset();
    import_writing_.store(false);
    {
      std::lock_guard state_lock(ctx_.state.mutex);
      if (ctx_.state.long_work_cancel == job.cancel) ctx_.state.long_work_cancel.reset();
    }
    const bool stopping = stopping_;
    lock.unlock();
    // Answered once the lane is free, so a page that starts the next one at once is not refused.
    try {
      job.done(std::move(reply));
    } catch (...) {
      // An answer that cannot be handed back has no one left to tell.
    }
    if (stopping) return;
  }
}

bool LongWorkLane::names_the_open_file(const OpenedFiles& opened) const {
  std::lock_guard lock(ctx_.state.mutex);
  const auto& files = ctx_.state.capsule.files;
  return files && files->database && files->database == opened.database;
}

bool LongWorkLane::open_file_still_at_path() const {
  std::lock_guard lock(ctx_.state.mutex);
  const auto& files = ctx_.state.capsule.files;
  return files && files->still_at_path();
}

CommandReply LongWorkLane::run_job(const Job& job) {
  try {
    auto open = borrow_open_capsule(ctx_.state);
    if (!open) {
      // Answered as on the command thread: its argument errors first, then the missing capsule.
      if (auto reply = dispatch_command(ctx_, job.invoke)) return std::move(*reply);
      return CommandReply::error(std::move(open).error());
    }
    // A connection opened on a file put in the capsule's place would take the old file's log,
    // still under the path's names, for its own and copy it into that file.
    if (!open_file_still_at_path())
      return CommandReply::error(std::string(kCapsuleFileChangedText));
    // A connection of its own: the shared one stays with the command thread. The opener never
    // makes a file that has gone meanwhile.
    std::shared_ptr<const OpenedFiles> opened;
    auto db = open_command_db(open->db_path, &opened);
    if (!db) return CommandReply::error(std::move(db).error());
    // The path must still name the file the capsule was opened on: a file put in its place since
    // is not the capsule the page shows.
    if (!names_the_open_file(*opened))
      return CommandReply::error(std::string(kCapsuleFileChangedText));
    OpenCapsule own{std::make_shared<const sql::Connection>(std::move(*db)), open->db_path,
                    ctx_.state.progress, job.cancel, open->index_follower};
    CommandContext lane_ctx{ctx_.app, ctx_.state, &own};
    if (auto reply = dispatch_command(lane_ctx, job.invoke)) return std::move(*reply);
    return CommandReply::error("Command " + job.invoke.name + " not found");
  } catch (const std::exception& e) {
    return CommandReply::error(utf8_lossy(e.what()));
  } catch (...) {
    return CommandReply::error("The command failed");
  }
}

void LongWorkLane::install_busy_handler(const std::shared_ptr<const sql::Connection>& shared) {
  if (shared) sqlite3_busy_handler(shared->handle(), &LongWorkLane::on_busy, this);
}

// SQLite calls this on the command thread when the shared connection meets a lock: while an
// import holds the write transaction it gives up at once, else it waits as a busy timeout would.
int LongWorkLane::on_busy(void* lane, int attempts) {
  auto* self = static_cast<LongWorkLane*>(lane);
  if (self->import_writing_.load()) {
    self->refused_write_.store(true);
    return 0;
  }
  if (attempts * kBusyStep >= kBusyWait) return 0;
  std::this_thread::sleep_for(kBusyStep);
  return 1;
}

}  // namespace qm
