// Process start-up: the configuration built on a thread of its own, one instance per user holding
// the data directory's lock, the command thread, the one window, then the event loop; once the
// window has closed, the program's one owner of background work ends it in a fixed order.

#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "capsule/credential_store.h"
#include "capsule/data_dir_lock.h"
#include "capsule/runtime_state.h"
#include "commands/background_work.h"
#include "commands/invoke.h"
#include "commands/long_work.h"
#include "platform/app_paths.h"
#include "shell/app_config.h"
#include "shell/command_thread.h"
#include "shell/gobject_ptr.h"
#include "shell/progress_relay.h"
#include "shell/window.h"

namespace {

constexpr int kStartupFailure = 101;
constexpr size_t kConfigThreadStack = 8u * 1024 * 1024;
constexpr std::chrono::milliseconds kNoWait{0};
constexpr std::chrono::milliseconds kAutomationLockWait{10000};
#if GLIB_CHECK_VERSION(2, 74, 0)
constexpr GApplicationFlags kDefaultFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
constexpr GApplicationFlags kDefaultFlags = G_APPLICATION_FLAGS_NONE;
#endif

struct ConfigJob {
  qm::shell::AppContext context;
  std::string error;
  bool ok = false;
};

void* build_config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  job->ok = qm::shell::build_app_context(job->context, job->error);
  return nullptr;
}

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kStartupFailure);
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
ConfigJob build_configuration() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fputs("the generated application configuration failed during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(kStartupFailure);
  }
  return job;
}

// The program after its configuration is built: a local of main, the owner of every thread the
// program starts. Members are declared so that each outlives what uses it (the relay the work
// that reports, the state the lane and the command thread), and shut_down() ends the threads in
// order before any of them is destroyed.
struct Program {
  bool automation = false;
  qm::shell::AppContext* config = nullptr;
  qm::shell::Desktop desktop;
  qm::shell::ProgressRelay progress{[this] { return desktop.view; }};
  qm::ManagedState state;  // no capsule open
  qm::CommandContext commands{qm::AppHandle{qm::application_data_dir()}, state};
  std::optional<qm::DataDirLock> lock;
  qm::LongWorkLane lane{commands};
  std::optional<qm::shell::CommandThread> thread;

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { shut_down(); }

  // Takes no new command, cancels a running import or rebuild (it rolls back) and waits for it,
  // lets the commands already handed over finish, then ends the background work: the index
  // left as committed, the flusher and the copy-back drained, the memory API stopped.
  void shut_down() {
    if (shut) return;
    shut = true;
    progress.stop();
    if (thread) thread->close();
    lane.stop();
    if (thread) thread->join();
    qm::stop_background_work(state);
  }

 private:
  bool shut = false;
};

// Only in the first instance: the data directory's lock, the command thread and the web context.
void on_startup(GApplication* application, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  // Under automation each session starts its own process, and the one before may still be
  // ending: give it a moment to let go of the directory.
  auto lock = qm::lock_data_dir(program.commands.app.data_dir,
                                program.automation ? kAutomationLockWait : kNoWait);
  if (!lock) fail_startup(lock.error());
  program.lock.emplace(std::move(*lock));
  program.state.progress = program.progress.sink();

  program.thread.emplace();
  // The page's first commands read the provider keys; connecting to the Secret Service now, while
  // the web process starts, takes that wait off the page's start.
  program.thread->submit(
      [] {
        (void)qm::get_credential_store_status();
        return qm::CommandReply::json("null");
      },
      [](qm::CommandReply) {});

  program.desktop.application = GTK_APPLICATION(application);
  program.desktop.app = program.config;
  program.desktop.commands = &program.commands;
  program.desktop.thread = &*program.thread;
  program.desktop.lane = &program.lane;
  program.desktop.slow_test_call = program.automation && std::getenv("QM_TEST_SLOW_CALL") &&
                                   std::strcmp(std::getenv("QM_TEST_SLOW_CALL"), "1") == 0;
  if (program.automation) program.desktop.test_hooks = qm::shell::read_test_hooks();
  qm::shell::create_web_context(program.desktop);
  if (program.automation) {
    // The automation session creates the window; until then nothing else keeps the program up.
    g_application_hold(application);
    qm::shell::allow_automation(program.desktop);
  }
}

// In the first instance, for its own start and for every later start, which hands over to it.
void on_activate(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.automation) return;
  if (program.desktop.window) {
    gtk_window_present(program.desktop.window);
    return;
  }
  qm::shell::create_main_window(program.desktop);
}

}  // namespace

int main(int argc, char** argv) {
  // The one argument the program reads: a test layer that lets WebKitWebDriver drive the window.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  ConfigJob config = build_configuration();

  // The window's class (X11) and application id (Wayland) are the desktop entry's name, so the
  // desktop groups the window with its launcher (com.quillmark.desktop.desktop).
  g_set_prgname(config.context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    fail_startup("the application failed to run: cannot open a display");
  }
  // After start-up, which would capitalise the class from the program name.
  gdk_set_program_class(config.context.identifier.c_str());
  Program program;
  program.automation = automation;
  program.config = &config.context;

  // One instance per user: a second start hands over to the running one and exits. Under
  // automation each start is an instance of its own.
  const auto flags = automation ? G_APPLICATION_NON_UNIQUE : kDefaultFlags;
  GtkApplication* application = gtk_application_new(config.context.identifier.c_str(), flags);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &program);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &program);
  // The program's own arguments are not GApplication's.
  const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
  program.shut_down();
  g_object_unref(application);
  return status;
}
