// The command thread's answers come back on the main context, and no exception from a command,
// its answer's delivery or another C callback of the shell reaches GLib's C frames.

#include "shell/command_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/callback_guard.h"

namespace qm::shell {
namespace {

// Runs the main context until `done` holds (or a minute passes).
template <class Condition>
bool iterate_until(Condition done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(g_main_context_default(), FALSE);
    std::this_thread::yield();
  }
  return true;
}

TEST(CommandThread, AnswersArriveInOrderOnTheMainThreadAndThrowingCallbacksAreContained) {
  CommandThread thread;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> answers;
  bool all_on_main = true;
  auto record = [&](CommandReply reply) {
    all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
    answers.push_back((reply.ok ? "ok " : "error ") + reply.text);
  };
  thread.submit([] { return CommandReply::json("1"); }, record);
  thread.submit([]() -> CommandReply { throw std::runtime_error("the work broke"); }, record);
  thread.submit([]() -> CommandReply { throw 7; }, record);
  // A delivery that throws is dropped where it ran; the next one still arrives.
  thread.submit([] { return CommandReply::json("2"); },
                [](CommandReply) { throw std::runtime_error("the delivery broke"); });
  thread.submit([] { return CommandReply::json("3"); }, [](CommandReply) { throw 42; });
  // An answer handed to another thread, given later from there. That thread's answer may arrive
  // before the command thread has finished handing its handle over, so the handle comes through a
  // promise.
  std::promise<std::thread> helper_started;
  auto helper = helper_started.get_future();
  thread.submit(
      CommandThread::DeferredWork([&](CommandThread::Done later) {
        helper_started.set_value(std::thread([later] { later(CommandReply::json("later")); }));
        return std::optional<CommandReply>();
      }),
      record);
  thread.submit([] { return CommandReply::json("4"); }, record);
  ASSERT_TRUE(iterate_until([&] { return answers.size() == 5; }));
  helper.get().join();
  // The deferred answer may come before or after the one submitted after it.
  std::sort(answers.begin() + 3, answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"ok 1", "error the work broke",
                                               "error The command failed", "ok 4", "ok later"}));
  EXPECT_TRUE(all_on_main);
}

TEST(CommandThread, OnceClosedItTakesNoCallButFinishesTheOnesHandedOver) {
  std::vector<std::string> ran;
  {
    CommandThread thread;
    thread.submit(
        [&] {
          ran.push_back("before");
          return CommandReply::json("null");
        },
        [](CommandReply) {});
    thread.close();
    thread.submit(
        [&] {
          ran.push_back("after");
          return CommandReply::json("null");
        },
        [](CommandReply) {});
    thread.join();
  }
  EXPECT_EQ(ran, std::vector<std::string>{"before"});
  // Deliveries queued for a main loop that no longer runs are simply never run.
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

TEST(CallbackGuard, EveryThrowBecomesTheFailureAndAFailingFailureIsDropped) {
  std::vector<std::string> failures;
  auto note = [&](const char* what) { failures.push_back(what); };
  guard_callback([] {}, note);
  guard_callback([] { throw std::runtime_error("scheme broke"); }, note);
  guard_callback([] { throw std::string("not an exception class"); }, note);
  guard_callback([] { throw std::bad_alloc(); },
                 [](const char*) { throw std::runtime_error("the failure broke too"); });
  EXPECT_EQ(failures, (std::vector<std::string>{"scheme broke", "an unknown failure"}));
}

}  // namespace
}  // namespace qm::shell
