// The run commands as the page reaches them: with no capsule open every one answers so, after
// its arguments have been read.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// Sends each run command in its table twice through one fixture on which no capsule is opened:
// first with complete arguments, then with an empty object. The complete call has to get past
// argument reading and stop at the capsule check, while the empty one has to stop at the
// arguments. Together the two replies fix the order of the checks, which one call alone could not
// show.
TEST(RunCommands, NoOpenCapsuleAfterTheArgumentsAreRead) {
  CommandFixture fx;
  const json create = {{"mode", "local"}, {"status", "queued"}};
  const struct {
    const char* command;
    json args;
  } calls[] = {
      {"create_run", {{"req", create}}},
      {"finish_run", {{"runId", 1}, {"req", {{"status", "succeeded"}}}}},
      {"get_run", {{"runId", 1}}},
      {"list_runs", {{"req", json::object()}}},
      {"append_run_log", {{"runId", 1}, {"level", "info"}, {"message", "m"}}},
      {"list_run_logs", {{"runId", 1}}},
      {"attach_run_sources", {{"runId", 1}, {"sources", {{1, 0.5, 1}}}}},
      {"list_run_sources", {{"runId", 1}}},
      {"create_run_group", {{"req", {{"group_type", "model_comparison"}}}}},
      {"append_run_group_item", {{"req", {{"run_group_id", 1}, {"run_id", 1}}}}},
      {"get_run_group", {{"runGroupId", 1}}},
      {"get_run_group_for_run", {{"runId", 1}}},
      {"list_run_groups", {{"req", json::object()}}},
      {"list_comparison_groups", {{"req", json::object()}}},
      {"send_message_and_log_run",
       {{"req", {{"thread_id", 1}, {"role", "user"}, {"content", "c"}, {"mode", "local"}}}}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command);
    const auto reply = fx.call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    // The exact text matters: if any argument had been unreadable, the reply would be an argument
    // error instead.
    EXPECT_EQ(reply.text, "No open capsule");
    // A malformed call gets its argument error first.
    const auto wrong = fx.call(c.command, json::object());
    EXPECT_FALSE(wrong.ok);
    // The empty object fails for every entry because each command needs at least one top-level
    // key. Even the list commands, whose request may be empty, need the req key itself.
    EXPECT_NE(wrong.text.find("missing required key"), std::string::npos) << wrong.text;
  }
}

}  // namespace
}  // namespace qm
