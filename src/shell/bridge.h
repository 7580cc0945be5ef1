#pragma once
// The page's one road to the backend: a script-message handler with reply, and the object the
// page finds at window.__QUILLMARK_IPC__.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "commands/invoke.h"
#include "commands/long_work.h"
#include "shell/command_thread.h"

namespace qm::shell {

struct BridgeTarget {
  CommandContext* commands;
  // Runs every command; the file dialog stays on the main thread.
  CommandThread* thread = nullptr;
  // Where the long commands run, off the command thread; the page's Cancel reaches it at once.
  LongWorkLane* lane = nullptr;
  // The window that dialogs are shown over (the view's own toplevel).
  std::function<GtkWindow*()> dialog_parent;
  // Only for the window tests (--automation with QM_TEST_SLOW_CALL=1): the call
  // "test:slow_call" {"ms": N} holds the command thread for N milliseconds, then answers its
  // "echo" argument when it has one (else null).
  bool slow_test_call = false;
  // Only for the window tests (--automation): file-open dialogs answer from this file instead of
  // showing (see test_hooks.h).
  std::string dialog_answer_file;
};

inline constexpr const char* kSlowTestCall = "test:slow_call";

// Injects the page object at document start and routes every message to the backend.
// `target` must outlive the content manager.
void install_bridge(WebKitUserContentManager* content, BridgeTarget* target);

// The script that hands progress events (a JSON list of {task, phase, done, total}) to the page's
// listeners, for evaluating in the view.
std::string progress_delivery_script(const std::string& events_json);

}  // namespace qm::shell
