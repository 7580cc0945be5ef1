#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

std::vector<std::string> row_names() {
  std::vector<std::string> names;
  std::apply([&](const auto&... row) { (names.emplace_back(row.command), ...); }, kCommandRows);
  return names;
}

TEST(Dispatcher, TableHoldsEveryRowOnceInByteOrder) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 105u);
  std::set<std::string> in_table;
  for (size_t i = 0; i < table.size(); ++i) {
    in_table.insert(std::string(table[i].name));
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
  }
  const auto rows = row_names();
  EXPECT_EQ(in_table, std::set<std::string>(rows.begin(), rows.end()));
}

// The page's list of names is generated from the table; the committed file must be its output.
TEST(Dispatcher, PageCommandNamesMatchTheTable) {
  std::ifstream file(std::string(QM_SOURCE_DIR) + "/ui/src/lib/commandNames.ts", std::ios::binary);
  ASSERT_TRUE(file) << "ui/src/lib/commandNames.ts is missing";
  const std::string committed((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(committed, command_names_typescript())
      << "run `make command-names` to bring ui/src/lib/commandNames.ts in step";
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
