#pragma once
// Hands the backend's progress events to the page in the window: the sink may be called from any
// thread; on the main loop the events are coalesced (at most one per task every 100 ms, always the
// latest) and evaluated into the view as a call of the bridge script's delivery function.

#include <webkit2/webkit2.h>

#include <functional>

#include "base/progress.h"
#include "base/thread_safety.h"
#include "commands/progress_feed.h"

namespace qm::shell {

class ProgressRelay {
 public:
  // `view` answers the view shown now, or null when there is none.
  explicit ProgressRelay(std::function<WebKitWebView*()> view);
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;

  // A sink for ManagedState::progress; valid as long as the relay.
  ProgressSink sink();
  // Drops every later event; call before the main loop ends.
  void stop() QM_EXCLUDES(mutex_);

 private:
  void post(const ProgressEvent& event) QM_EXCLUDES(mutex_);
  void schedule(guint delay_ms) QM_REQUIRES(mutex_);
  static gboolean on_due(gpointer self);

  std::function<WebKitWebView*()> view_;
  Mutex mutex_;
  ProgressCoalescer coalescer_ QM_GUARDED_BY(mutex_);
  bool scheduled_ QM_GUARDED_BY(mutex_) = false;
  bool stopped_ QM_GUARDED_BY(mutex_) = false;
};

}  // namespace qm::shell
