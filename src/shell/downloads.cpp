/*
 * Gives WebKit downloads a destination or cancels them. handle_downloads hooks the web context,
 * and each started download then gets its own handlers for the destination and for failure. The
 * suggested name is first cut down to a bare file name; a configured test folder is then used at
 * once, while otherwise a save dialog opens and the download waits for its response. PendingSave
 * carries the download and the dialog across that wait, and the response handler frees it.
 */
#include "shell/downloads.h"

#include <filesystem>

#include "shell/gobject_ptr.h"

namespace qm::shell {
namespace {

// One save dialog in flight; it holds the download, which waits until a destination is set or it
// is cancelled.
struct PendingSave {
  GObjectPtr<WebKitDownload> download;
  GObjectPtr<GtkFileChooserNative> dialog;
};

void save_to(WebKitDownload* download, const std::string& path) {
  // The person confirmed replacing an existing file in the dialog (or the test folder is ours).
  webkit_download_set_allow_overwrite(download, TRUE);
  // The destination is set as a URI, and g_filename_to_uri gives null for a path that is not
  // absolute. Cancelling then ends a download that would otherwise keep waiting for a destination.
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri.s) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_destination(download, uri.s);
}

void on_save_response(GtkNativeDialog* native, gint response, gpointer user_data) {
  auto* pending = static_cast<PendingSave*>(user_data);
  WebKitDownload* download = pending->download.get();
  // Stays null for every response but accept, so closing the dialog cancels the download just as
  // the Cancel button does.
  GCharPtr chosen(response == GTK_RESPONSE_ACCEPT
                      ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                      : nullptr);
  if (chosen.s) {
    save_to(download, chosen.s);
  } else {
    webkit_download_cancel(download);
  }
  // Releases both references. GObject keeps an instance alive while it emits a signal, so the
  // dialog can lose its last outside reference inside its own handler.
  delete pending;
}

GtkWindow* parent_for(WebKitDownload* download, DownloadTarget* target) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a view that sits in no window, GTK returns the topmost widget it finds, which need not
    // be a window; hence the check before the cast.
    if (GTK_IS_WINDOW(toplevel)) return GTK_WINDOW(toplevel);
  }
  return target->dialog_parent ? target->dialog_parent() : nullptr;
}

void ask_where_to_save(WebKitDownload* download, const std::string& name, GtkWindow* parent) {
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      "Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* downloads_dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads_dir && g_file_test(downloads_dir, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, downloads_dir);
  }
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  // The signal only lends the download, while GObjectPtr takes over a reference, so one is added
  // for it to release. The dialog is copied instead, which adds its own reference and keeps it
  // alive after the local pointer goes.
  g_object_ref(download);
  auto* pending = new PendingSave{GObjectPtr<WebKitDownload>(download), dialog};
  g_signal_connect(dialog.get(), "response", G_CALLBACK(on_save_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer user_data) {
  auto* target = static_cast<DownloadTarget*>(user_data);
  const std::string name = safe_download_name(suggested);
  if (!target->test_dir.empty()) {
    save_to(download, (std::filesystem::path(target->test_dir) / name).string());
    return TRUE;
  }
  // Answered later, from the dialog's response: the download waits until then.
  ask_where_to_save(download, name, parent_for(download, target));
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  // A cancelled save dialog also ends up here as a failure; that was a choice, so it is not
  // logged.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  g_printerr("download of %s failed: %s\n", request ? webkit_uri_request_get_uri(request) : "?",
             error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer user_data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), user_data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

std::string safe_download_name(const char* suggested) {
  if (!suggested || !*suggested) return "download";
  GCharPtr base(g_path_get_basename(suggested));
  const std::string name = base.s ? base.s : "";
  // "a/b.txt" has become "b.txt" by now, while "/" and ".." come through unchanged and are
  // replaced. Joined to the test folder, "/" would discard the folder and ".." would step out of
  // it.
  if (name.empty() || name == "." || name == ".." || name == G_DIR_SEPARATOR_S) return "download";
  return name;
}

void handle_downloads(WebKitWebContext* context, DownloadTarget* target) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), target);
}

}  // namespace qm::shell
