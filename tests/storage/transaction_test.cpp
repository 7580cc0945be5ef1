/*
 * Checks which rows survive when one transaction is opened inside another on the same connection.
 * Each case writes one row in the outer and one in the inner transaction, commits them or lets
 * them go out of scope, then reads the table back through names(). The nested blocks set the
 * order: the inner transaction ends before the outer one commits, and both end before the read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

std::vector<std::string> names(const sql::Connection& db) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM t ORDER BY name");
  // A function returning a value cannot use ASSERT_*, so failures are recorded and the names read
  // so far are returned.
  EXPECT_TRUE(st) << st.error();
  if (!st) return out;
  while (true) {
    auto more = st->step();
    EXPECT_TRUE(more) << more.error();
    if (!more || !*more) break;
    std::string name;
    std::string error;
    EXPECT_TRUE(sql::read_column(st->handle(), 0, name, error)) << error;
    out.push_back(name);
  }
  return out;
}

// An operation made of others: the inner transaction becomes a savepoint of the outer one.
TEST(Transaction, NestedOneIsASavepointOfTheOuter) {
  struct Case {
    const char* what;
    bool inner_commits;
    bool outer_commits;
    std::vector<std::string> kept;
  };
  // In the last case the inner commit succeeds, yet its row is lost with the outer rollback.
  const Case cases[] = {
      {"both commit", true, true, {"inner", "outer"}},
      {"the inner one rolls back", false, true, {"outer"}},
      {"the outer one rolls back", true, false, {}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto db = sql::Connection::open(dir.path() / "t.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t(name TEXT)"));
    {
      auto outer = sql::Transaction::begin(*db);
      ASSERT_TRUE(outer) << outer.error();
      ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('outer')"));
      {
        auto inner = sql::Transaction::begin(*db);
        ASSERT_TRUE(inner) << c.what << ": " << inner.error();
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('inner')"));
        if (c.inner_commits) {
          ASSERT_TRUE(inner->commit()) << c.what;
        }
      }
      if (c.outer_commits) {
        ASSERT_TRUE(outer->commit()) << c.what;
      }
    }
    EXPECT_EQ(names(*db), c.kept) << c.what;
    // The connection is back out of any transaction: a new one begins as the outer kind.
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0) << c.what;
  }
}

}  // namespace
}  // namespace qm
