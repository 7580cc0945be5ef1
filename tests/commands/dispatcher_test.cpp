#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "commands/command_names.h"
#include "commands/handlers.h"

namespace qm {
namespace {

using nlohmann::json;

std::vector<std::string> declared_command_names() {
  return {
#define QM_NAME_OF(name) #name,
      QM_FOR_EACH_COMMAND(QM_NAME_OF)
#undef QM_NAME_OF
  };
}

TEST(Dispatcher, TableHoldsEachDeclaredNameOnceInByteOrder) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 105u);
  std::set<std::string> in_table;
  for (size_t i = 0; i < table.size(); ++i) {
    in_table.insert(std::string(table[i].name));
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
  }
  const auto declared = declared_command_names();
  EXPECT_EQ(in_table, std::set<std::string>(declared.begin(), declared.end()));
}

TEST(Dispatcher, EachEntryHoldsTheWrapperOfItsName) {
  struct Expected {
    std::string_view name;
    CommandHandler handler;
  };
  const std::vector<Expected> expected = {
#define QM_EXPECTED_ENTRY(name) {#name, &handle_##name},
      QM_FOR_EACH_COMMAND(QM_EXPECTED_ENTRY)
#undef QM_EXPECTED_ENTRY
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.name));
    const auto table = command_table();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const CommandEntry& entry) { return entry.name == e.name; });
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->handler, e.handler);
  }
}

// Each wrapper names its own command in its answer (its reading errors, or that it is not
// available yet), so a name wired to another command's wrapper shows here.
TEST(Dispatcher, EveryNameReachesItsOwnWrapper) {
  CommandFixture fx;
  for (const auto& name : declared_command_names()) {
    SCOPED_TRACE(name);
    Invoke invoke;
    invoke.name = name;
    auto reply = dispatch_command(fx.context(), invoke);
    ASSERT_TRUE(reply.has_value());
    if (name == "get_capsule_status") {
      EXPECT_EQ(reply->text, R"({"is_open":false,"path":null,"opened_at":null})");
    } else if (name == "get_capsule_registry") {
      ASSERT_TRUE(reply->ok) << reply->text;
      EXPECT_TRUE(reply->text.starts_with(R"({"capsules":[],"active_capsule_id":null,)"));
    } else if (name == "get_credential_store_status") {
      ASSERT_TRUE(reply->ok) << reply->text;
      EXPECT_TRUE(reply->text.starts_with(R"({"backend":)"));
    } else {
      EXPECT_FALSE(reply->ok);
      const bool names_itself =
          reply->text.find(" for command `" + name + "`: ") != std::string::npos;
      EXPECT_TRUE(names_itself || reply->text == name + " is not available yet") << reply->text;
    }
  }
}

// Names that are close to a real one, or of a length no command has, are not found, and the
// rejection carries the name exactly as sent.
TEST(Dispatcher, NearMissesAreNotFound) {
  struct Case {
    std::string name;
    size_t length;  // checked, so that the length cases really have the length they claim
  };
  const std::vector<Case> cases = {
      {"Get_run", 7},
      {"GET_RUN", 7},
      {" get_run", 8},
      {"get_run ", 8},
      {"get-run", 7},
      {"get_run_", 8},
      {"get__run", 8},
      {"", 0},
      {"g", 1},
      {"create_memory_influence_assessments", 35},
      {"create_proj", 11},
      {"list_training_experiment_even", 29},
      {"create_memory_influence_assessme", 32},
      {"create_memory_influence_assessmen", 33},
      {"get_run\n", 8},
      {"get_run_group_for_run ", 22},
  };
  CommandFixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE("name [" + c.name + "]");
    ASSERT_EQ(c.name.size(), c.length);
    Invoke invoke;
    invoke.name = c.name;
    EXPECT_FALSE(dispatch_command(fx.context(), invoke).has_value());
    auto reply = fx.call(c.name, json{{"runId", 1}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Command " + c.name + " not found");
  }
}

TEST(Dispatcher, NoCommandHasTheLengthsUsedAsNearMisses) {
  for (const auto& entry : command_table()) {
    for (size_t length : {0u, 1u, 11u, 29u, 32u, 33u, 35u}) EXPECT_NE(entry.name.size(), length);
  }
}

// A name that begins with another name reaches only its own wrapper: each call below carries
// the key of the longer (or shorter) name, and the wrapper asks for its own.
TEST(Dispatcher, PrefixNamesAreDistinctCommands) {
  struct Case {
    std::string name;
    json payload;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"get_run",
       {{"runGroupId", 1}},
       "invalid args `runId` for command `get_run`: command get_run missing required key runId"},
      {"get_run_group",
       {{"runId", 1}},
       "invalid args `runGroupId` for command `get_run_group`: command get_run_group missing "
       "required key runGroupId"},
      {"get_run_group_for_run",
       {{"runGroupId", 1}},
       "invalid args `runId` for command `get_run_group_for_run`: command get_run_group_for_run "
       "missing required key runId"},
      {"list_runs",
       {{"runId", 1}},
       "invalid args `req` for command `list_runs`: command list_runs missing required key req"},
      {"list_run_logs",
       {{"req", json::object()}},
       "invalid args `runId` for command `list_run_logs`: command list_run_logs missing required "
       "key runId"},
      {"create_capsule",
       {{"name", "a"}},
       "invalid args `path` for command `create_capsule`: command create_capsule missing required "
       "key path"},
      {"create_capsule_entry",
       {{"path", "a.db"}, {"passphrase", "p"}},
       "invalid args `name` for command `create_capsule_entry`: command create_capsule_entry "
       "missing required key name"},
  };
  CommandFixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = fx.call(c.name, c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.expected);
  }
}

// Arguments are never read for a name that no command bears, however wrong they are.
TEST(Dispatcher, UnknownNameWithBadArgumentsIsOnlyNotFound) {
  CommandFixture fx;
  for (const json& payload :
       {json{{"runId", "7"}, {"req", nullptr}}, json::array({1, 2}), json("text"), json(nullptr)}) {
    auto reply = fx.call("get_runs", payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Command get_runs not found");
  }
  auto bytes = fx.call_with_bytes("Get_run");
  EXPECT_EQ(bytes.text, "Command Get_run not found");
}

}  // namespace
}  // namespace qm
