/*
 * Checks how commands called from the page read their arguments and word their answers. The first
 * two tests call commands by name through CommandFixture, one with raw argument text and one with
 * just a name; the other two run tables of cases straight against read_dialog_options and
 * dialog_answer. Refusals are mostly compared by their whole text, so rewording one breaks a test
 * here, while a refused dialog option needs only some error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_fixture.h"

namespace qm {
namespace {

std::string nested_arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(PageCall, DeepArgumentTextIsReadOrRefusedNeverCrashes) {
  CommandFixture fixture;
  // A deeply nested key that the command does not read is ignored.
  auto reply = fixture.call_text("get_capsule_status", "{\"extra\":" + nested_arrays(300) + "}");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"is_open":false,"path":null,"opened_at":null})");

  // The command ignores this key, yet nesting this deep is still refused: the depth limit covers
  // the whole text, not just the parts that are used.
  reply = fixture.call_text("get_capsule_status", "{\"extra\":" + nested_arrays(100000) + "}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Command arguments are recursion limit exceeded");

  // Brackets inside strings do not count as nesting.
  reply =
      fixture.call_text("get_capsule_status", "{\"extra\":\"" + std::string(100000, '[') + "\"}");
  EXPECT_TRUE(reply.ok) << reply.text;

  // The text stops where a value is due, so it gets the general wording and not the one for depth.
  reply = fixture.call_text("get_capsule_status", "{\"extra\":");
  EXPECT_EQ(reply.text, "Command arguments are not valid JSON");
}

TEST(PageCall, PluginCallsOtherThanTheOpenDialogAreRefused) {
  CommandFixture fixture;
  // The bare prefix is refused in the same words as a full name.
  for (const char* name : {"plugin:dialog|save", "plugin:dialog|message", "plugin:fs|read_file",
                           "plugin:window|close", "plugin:"}) {
    const auto reply = fixture.call(name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST(PageCall, DialogOptionsAreReadStrictly) {
  struct Case {
    const char* args;
    bool ok;
    bool multiple;
    size_t filters;
  };
  // Absent and null options both give the defaults, one file and no filters. A present value of
  // the wrong type is refused, not converted, and so is a filter without extensions.
  const Case cases[] = {
      {R"({})", true, false, 0},
      {R"({"options":null})", true, false, 0},
      {R"({"options":{"multiple":true,"filters":[{"name":"Exports","extensions":["zip","json"]}]}})",
       true, true, 1},
      {R"({"options":{"multiple":"yes"}})", false, false, 0},
      {R"({"options":{"filters":[{"name":"x"}]}})", false, false, 0},
      {R"({"options":{"filters":[{"name":"x","extensions":[1]}]}})", false, false, 0},
      {R"({"options":5})", false, false, 0},
  };
  for (const auto& c : cases) {
    DialogOptions options;
    std::string error;
    const bool ok = read_dialog_options(nlohmann::json::parse(c.args), options, error);
    EXPECT_EQ(ok, c.ok) << c.args;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.args;
      continue;
    }
    EXPECT_EQ(options.multiple, c.multiple) << c.args;
    EXPECT_EQ(options.filters.size(), c.filters) << c.args;
  }
}

TEST(PageCall, DialogAnswerNeverCarriesANameJsonCannotHold) {
  // In UTF-8 the byte E9 opens a three-byte character, and the dot after it cannot continue one.
  const std::string latin1 = "/home/me/caf\xe9.zip";  // a name written by an older system
  struct Case {
    std::vector<std::string> paths;
    bool multiple;
    bool ok;
    std::string text;
  };
  // Without multiple, only the first path is answered. One bad name refuses the whole answer, even
  // after a good one.
  const Case cases[] = {
      {{}, false, true, "null"},
      {{}, true, true, "[]"},
      {{"/home/me/export.zip"}, false, true, R"("/home/me/export.zip")"},
      {{"/a/\"q\".zip", "/b/café.json"}, true, true, R"(["/a/\"q\".zip","/b/café.json"])"},
      {{"/a.zip", "/b.zip"}, false, true, R"("/a.zip")"},
      {{latin1}, false, false, "The chosen file's name is not valid UTF-8: /home/me/caf\ufffd.zip"},
      {{"/ok.zip", latin1},
       true,
       false,
       "The chosen file's name is not valid UTF-8: /home/me/caf\ufffd.zip"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = dialog_answer(c.paths, c.multiple);
    EXPECT_EQ(reply.ok, c.ok) << c.text;
    EXPECT_EQ(reply.text, c.text);
  }
}

}  // namespace
}  // namespace qm
