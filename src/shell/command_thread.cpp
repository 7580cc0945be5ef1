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

gboolean deliver(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  delivery->done(std::move(delivery->reply));
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) {
  delete static_cast<Delivery*>(data);
}

CommandReply run_guarded(const CommandThread::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return CommandReply::error(utf8_lossy(e.what()));
  } catch (...) {
    return CommandReply::error("The command failed");
  }
}

}  // namespace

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
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  pthread_join(thread_, nullptr);
}

void CommandThread::submit(Work work, Done done) {
  {
    std::lock_guard lock(mutex_);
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
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto* delivery = new Delivery{std::move(job.done), run_guarded(job.work)};
    // Always through a source: g_main_context_invoke could run `done` right here whenever the
    // main loop happens not to hold its context.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, deliver, delivery, free_delivery);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

}  // namespace qm::shell
