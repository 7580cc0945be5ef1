#pragma once
// For the C callbacks the shell hands to GLib and WebKit: an exception unwinding through their C
// frames ends the process, so none may leave one.
//
//   guard_callback([&] { serve(request); }, [&](const char* what) { fail(request, what); });

#include <exception>

namespace qm::shell {

// Runs `body`; whatever it throws goes to `on_failure` with its text instead. A failure of
// `on_failure` itself is dropped: there is no one left to tell.
template <class Body, class OnFailure>
void guard_callback(Body&& body, OnFailure&& on_failure) noexcept {
  try {
    body();
    return;
  } catch (const std::exception& e) {
    try {
      on_failure(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      on_failure("an unknown failure");
    } catch (...) {
    }
  }
}

}  // namespace qm::shell
