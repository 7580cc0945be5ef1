/*
 * Runs queued commands on one pthread and sends their answers back through GLib's default main
 * context. submit() adds a job under the mutex and wakes loop(), which takes jobs from the front
 * and runs each with the lock released. Work answers by returning a reply or by calling the
 * callback it was given, and both ways end in deliver_on_main. Setting closed_ turns new jobs
 * away, but the thread ends only once the queue is empty.
 */
#include "shell/command_thread.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/utf8.h"

namespace qm::shell {
namespace {

// Commands parse and walk nested values; give them the stack a main thread has.
constexpr size_t kStackBytes = 8u * 1024 * 1024;

struct Delivery {
  CommandThread::Done done;
  CommandReply reply;
};

// A GLib source callback: nothing may leave it as an exception, which would unwind through the
// main loop's C frames.
gboolean deliver(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  try {
    delivery->done(std::move(delivery->reply));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "an answer could not be delivered: %s\n", e.what());
  } catch (...) {
    std::fputs("an answer could not be delivered\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) {
  delete static_cast<Delivery*>(data);
}

std::optional<CommandReply> run_guarded(const CommandThread::DeferredWork& work,
                                        CommandThread::Done later) {
  try {
    return work(std::move(later));
  } catch (const std::exception& e) {
    return CommandReply::error(utf8_lossy(e.what()));
  } catch (...) {
    return CommandReply::error("The command failed");
  }
}

}  // namespace

void deliver_on_main(CommandThread::Done done, CommandReply reply) {
  auto* delivery = new Delivery{std::move(done), std::move(reply)};
  // Always through a source: g_main_context_invoke could run `done` right here whenever the
  // main loop happens not to hold its context.
  GSource* source = g_idle_source_new();
  // An idle source starts with a priority below GTK's redraws; the default priority keeps answers
  // from waiting behind them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // GLib calls free_delivery when the source is destroyed, so the delivery is freed whether or not
  // it ever ran.
  g_source_set_callback(source, deliver, delivery, free_delivery);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

CommandThread::CommandThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  const int rc = pthread_create(&thread_, &attr, &CommandThread::run, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create the command thread: %s\n", std::strerror(rc));
    std::exit(101);
  }
}

CommandThread::~CommandThread() {
  join();
}

void CommandThread::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
}

void CommandThread::join() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
    // Joining a pthread twice is undefined, so only the first caller goes on; a later one returns
    // at once, even while the first still waits.
    if (joined_) return;
    joined_ = true;
  }
  wake_.notify_one();
  pthread_join(thread_, nullptr);
}

void CommandThread::submit(Work work, Done done) {
  submit(DeferredWork(
             [work = std::move(work)](Done) -> std::optional<CommandReply> { return work(); }),
         std::move(done));
}

void CommandThread::submit(DeferredWork work, Done done) {
  {
    MutexLock lock(mutex_);
    if (closed_) return;
    jobs_.push_back(Job{std::move(work), std::move(done)});
  }
  wake_.notify_one();
}

void* CommandThread::run(void* self) {
  static_cast<CommandThread*>(self)->loop();
  return nullptr;
}

void CommandThread::loop() {
  for (;;) {
    Job job;
    {
      MutexLock lock(mutex_);
      while (!closed_ && jobs_.empty()) wake_.wait(lock.native());
      // The wait also ends on close, so an empty queue here means closed and drained: with two
      // jobs left at close, both run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Copies `done`, because job.done is still needed below when the work returns its reply
    // directly.
    Done later = [done = job.done](CommandReply reply) { deliver_on_main(done, std::move(reply)); };
    if (auto reply = run_guarded(job.work, later)) deliver_on_main(job.done, std::move(*reply));
  }
}

}  // namespace qm::shell
