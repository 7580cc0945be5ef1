#pragma once
// Saves what the page downloads: WebKit raises "download-started" on the web context, and the
// download's "decide-destination" asks where to save with the GTK file chooser.
//
// The page's Blob and data-URL saves arrive as navigations that the view's policy turns into
// downloads (window.cpp). A second such navigation started before the first one's decision is
// back cancels the first: the page starts several files a short pause apart (ui saveFiles).

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace qm::shell {

struct DownloadTarget {
  // The window the save dialog is shown over when the download has no view of its own.
  std::function<GtkWindow*()> dialog_parent;
  // Window tests only (see test_hooks.h): save here under the suggested name without asking.
  std::string test_dir;
};

// The file name to offer for a suggested one: its last path part, or "download" when that is
// empty or names a folder ("." or "..").
std::string safe_download_name(const char* suggested);

// Handles every download of `context`. `target` must outlive the context.
void handle_downloads(WebKitWebContext* context, DownloadTarget* target);

}  // namespace qm::shell
