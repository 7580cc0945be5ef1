#pragma once
// The one window and its web view.

#include <webkit2/webkit2.h>

#include "commands/invoke.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/command_thread.h"
#include "shell/downloads.h"
#include "shell/test_hooks.h"

namespace qm::shell {

struct Desktop {
  GtkApplication* application = nullptr;  // quits when the window is gone
  const AppContext* app = nullptr;
  CommandContext* commands = nullptr;
  CommandThread* thread = nullptr;
  LongWorkLane* lane = nullptr;
  bool slow_test_call = false;
  TestHooks test_hooks;                         // set only under --automation
  WebKitWebContext* context = nullptr;          // owned
  WebKitUserContentManager* content = nullptr;  // owned
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;  // the window's view; null once it is gone
  BridgeTarget bridge;
  DownloadTarget downloads;
};

// Creates the web context with a persistent website data manager, the app scheme and the bridge.
void create_web_context(Desktop& desktop);

// Creates the window "main" with its view and loads the entry page.
GtkWindow* create_main_window(Desktop& desktop);

// Lets WebKitWebDriver drive the program: the automation session creates the one window.
void allow_automation(Desktop& desktop);

}  // namespace qm::shell
