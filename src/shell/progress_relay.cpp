/*
 * Carries progress events from the reporting threads to the page on the main thread. post() stores
 * an event in the coalescer and makes sure a main-context source is pending; on_due takes what is
 * released, schedules the next wake-up if more is due, and evaluates a script in the view. The
 * mutex guards the coalescer and both flags, and scheduled_ keeps posts from adding a second
 * source.
 */
#include "shell/progress_relay.h"

#include <chrono>
#include <exception>
#include <string>

#include "shell/bridge.h"

namespace qm::shell {

ProgressRelay::ProgressRelay(std::function<WebKitWebView*()> view) : view_(std::move(view)) {}

ProgressSink ProgressRelay::sink() {
  // The sink holds a bare pointer to the relay, which must outlive every copy of it.
  return [this](const ProgressEvent& event) { post(event); };
}

void ProgressRelay::stop() {
  MutexLock lock(mutex_);
  stopped_ = true;
}

void ProgressRelay::post(const ProgressEvent& event) {
  try {
    MutexLock lock(mutex_);
    if (stopped_) return;
    coalescer_.offer(event);
    if (!scheduled_) schedule(0);
  } catch (...) {
    // A sink never throws into the work that reports; a lost event is followed by a later one.
  }
}

// Call with mutex_ held. The source keeps a bare pointer too, and stop() does not remove it, so
// the relay must still exist when it fires.
void ProgressRelay::schedule(guint delay_ms) {
  scheduled_ = true;
  GSource* source = delay_ms == 0 ? g_idle_source_new() : g_timeout_source_new(delay_ms);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &ProgressRelay::on_due, this, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// A GLib source callback on the main thread: no exception leaves it.
gboolean ProgressRelay::on_due(gpointer self) {
  auto& relay = *static_cast<ProgressRelay*>(self);
  try {
    std::vector<ProgressNote> events;
    {
      MutexLock lock(relay.mutex_);
      relay.scheduled_ = false;
      if (relay.stopped_) return G_SOURCE_REMOVE;
      const auto now = ProgressCoalescer::Clock::now();
      events = relay.coalescer_.release(now);
      if (auto next = relay.coalescer_.next_due()) {
        // Rounds up so as not to wake early: 3.2 ms left becomes 4, and an already due time
        // becomes 1.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        relay.schedule(static_cast<guint>(wait > 0 ? wait : 1));
      }
    }
    // The lock is released by now, so reporting threads do not wait on WebKit.
    WebKitWebView* view = relay.view_ ? relay.view_() : nullptr;
    if (view == nullptr || events.empty()) return G_SOURCE_REMOVE;
    const std::string script = progress_delivery_script(progress_events_json(events));
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } catch (...) {
    // The next event is delivered afresh.
  }
  return G_SOURCE_REMOVE;
}

}  // namespace qm::shell
