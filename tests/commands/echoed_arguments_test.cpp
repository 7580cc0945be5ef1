// A failure that names the caller's value quotes only its start: an argument of megabytes is
// never sent back whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/echoed_text.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

// The limit counts bytes of the value alone; the ellipsis is added on top, so a shortened result
// is longer than kMaxEchoedBytes.
TEST(EchoedText, ShortValuesWholeLongOnesCutBeforeASequence) {
  EXPECT_EQ(echoed("Eval_cases"), "Eval_cases");
  EXPECT_EQ(echoed(std::string(kMaxEchoedBytes, 'a')), std::string(kMaxEchoedBytes, 'a'));
  EXPECT_EQ(echoed(std::string(kMaxEchoedBytes + 1, 'a')),
            std::string(kMaxEchoedBytes, 'a') + "\u2026");
  // A two-byte letter across the cut is left out whole.
  const std::string straddling = std::string(kMaxEchoedBytes - 1, 'a') + "\u00e9" + "tail";
  // The letter's first byte is the last one within the limit and its second falls outside, so the
  // cut moves back one byte to keep the UTF-8 valid.
  EXPECT_EQ(echoed(straddling), std::string(kMaxEchoedBytes - 1, 'a') + "\u2026");
}

TEST(EchoedArguments, TenMegabyteValuesAreQuotedByTheirStart) {
  CommandFixture page;
  ASSERT_TRUE(page.call("create_capsule", {{"path", "echo.db"}, {"passphrase", "pw"}}).ok);
  const std::string huge(10 * 1024 * 1024, 'x');
  const std::string start = std::string(kMaxEchoedBytes, 'x') + "\u2026";
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // The last case fails in the argument reader, the others in the commands themselves, so both
  // routes must shorten. With snapshotId "s" the status is refused before the snapshot is looked
  // up.
  const std::vector<Case> cases = {
      {"create_annotation",
       {{"targetType", huge}, {"targetId", 1}, {"title", "t"}},
       "Unsupported target_type: " + start},
      {"get_training_state", {{"stateKey", huge}}, "Unsupported training state key: " + start},
      {"update_training_snapshot",
       {{"snapshotId", huge}, {"req", {{"label", "l"}}}},
       "Dataset release not found: " + start},
      {"update_training_snapshot",
       {{"snapshotId", "s"}, {"req", {{"status", huge}}}},
       "Unsupported dataset release status: " + start},
      {"create_annotation",
       {{"targetType", "message"}, {"targetId", huge}, {"title", "t"}},
       "invalid args `targetId` for command `create_annotation`: invalid type: string \"" + start +
           "\", expected i64"},
  };
  for (const auto& c : cases) {
    const auto reply = page.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    // Cutting both sides keeps a failure from printing megabytes. The length check below makes up
    // for it: a reply under 1000 bytes has been compared whole.
    EXPECT_EQ(reply.text.substr(0, 1000), c.error.substr(0, 1000)) << c.command;
    EXPECT_LT(reply.text.size(), 1000u) << c.command;
  }
}

}  // namespace
}  // namespace qm
