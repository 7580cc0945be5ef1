#pragma once
// The page's one road to the backend: a script-message handler with reply, and the object the
// page finds at window.__QUILLMARK_IPC__.

#include <webkit2/webkit2.h>

#include <functional>

#include "commands/invoke.h"

namespace qm::shell {

struct BridgeTarget {
  CommandContext* commands;
  // The window that dialogs are shown over (the view's own toplevel).
  std::function<GtkWindow*()> dialog_parent;
};

// Injects the page object at document start and routes every message to the backend.
// `target` must outlive the content manager.
void install_bridge(WebKitUserContentManager* content, BridgeTarget* target);

}  // namespace qm::shell
