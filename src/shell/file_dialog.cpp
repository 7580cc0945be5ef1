/*
 * Shows GTK's native open dialog and turns its response into one command reply. open_file_dialog
 * sets up the chooser and its filters and returns while the dialog is still open; on_response
 * later gathers the paths and calls `done`. PendingDialog carries the callback, the selection mode
 * and the dialog's reference across that gap.
 */
#include "shell/file_dialog.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "shell/gobject_ptr.h"

namespace qm::shell {
namespace {

struct PendingDialog {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(CommandReply)> done;
};

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for bytes from 0x80 up,
  // hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Runs inside a GTK signal: nothing may throw out of it, so the answer is built by a function that
// reports a name JSON cannot hold as an error instead of throwing.
void on_response(GtkNativeDialog* native, gint response, gpointer user_data) {
  auto* pending = static_cast<PendingDialog*>(user_data);
  CommandReply answer = CommandReply::json("null");
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    std::vector<std::string> paths;
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
    }
    // The caller owns both the list and its strings; the paths were copied above, so both can go
    // before the answer is built.
    g_slist_free_full(files, g_free);
    answer = dialog_answer(paths, pending->multiple);
  }
  pending->done(std::move(answer));
  // Drops the reference taken at creation, which kept the dialog alive after open_file_dialog
  // returned.
  g_object_unref(pending->dialog);
  delete pending;
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const DialogOptions& options,
                      std::function<void(CommandReply)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      // Glob patterns match by case, so "png" gives "*.png" and "*.PNG", while "PNG" or "001"
      // gives just one pattern.
      if (upper(ext) != ext) gtk_file_filter_add_pattern(filter, ("*." + upper(ext)).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating ref
  }
  auto* pending = new PendingDialog{dialog, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace qm::shell
