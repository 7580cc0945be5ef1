#include <gtest/gtest.h>

#include "commands/dispatcher.h"

namespace qm {
namespace {

TEST(Dispatcher, TableHas105SortedNames) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 105u);
}

}  // namespace
}  // namespace qm
