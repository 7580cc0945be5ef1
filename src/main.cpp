// Process start-up: the managed state, the configuration built on a thread of its own, the one
// window, then the event loop for the rest of the process's life.

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capsule/runtime_state.h"
#include "commands/invoke.h"
#include "platform/app_paths.h"
#include "shell/app_config.h"
#include "shell/window.h"

namespace {

constexpr int kStartupFailure = 101;
constexpr size_t kConfigThreadStack = 8u * 1024 * 1024;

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

}  // namespace

int main(int argc, char** argv) {
  // The one argument the program reads: a test layer that lets WebKitWebDriver drive the window.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  qm::ManagedState state;  // no capsule open
  ConfigJob config = build_configuration();

  if (!gtk_init_check(nullptr, nullptr)) {
    fail_startup("the application failed to run: cannot open a display");
  }
  qm::CommandContext commands{qm::AppHandle{qm::application_data_dir()}, state};
  qm::shell::Desktop desktop;
  desktop.app = &config.context;
  desktop.commands = &commands;
  qm::shell::create_web_context(desktop);
  if (automation) {
    qm::shell::allow_automation(desktop);
  } else {
    qm::shell::create_main_window(desktop);
  }
  gtk_main();
  return 0;
}
