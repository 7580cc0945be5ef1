#pragma once
// The page's file-open dialog, shown with GTK's native file chooser.

#include <gtk/gtk.h>

#include <functional>

#include "commands/page_call.h"

namespace qm::shell {

// Shows the dialog over `parent` and calls `done` once with the answer: the chosen path, the list
// of paths (when `multiple`), or null when cancelled, as JSON text. Files only.
void open_file_dialog(GtkWindow* parent, const DialogOptions& options,
                      std::function<void(CommandReply)> done);

}  // namespace qm::shell
