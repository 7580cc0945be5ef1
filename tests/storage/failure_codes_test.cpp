// The codes the SQLite layer puts on its failures, which callers take another road on, while
// the text stays SQLite's own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

class FailureCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sql::Connection::open(dir_ / "capsule.db");
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(db_->exec(R"(
      CREATE TABLE parents (id INTEGER PRIMARY KEY);
      CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
                          parent_id INTEGER REFERENCES parents(id), size INTEGER CHECK (size > 0));
      CREATE TABLE keyed (key TEXT PRIMARY KEY, value TEXT);
      CREATE TABLE bare (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;
      INSERT INTO parents VALUES (1);
      INSERT INTO items VALUES (1, 'a', 1, 1);
      INSERT INTO keyed VALUES ('k', 'v');
      INSERT INTO bare VALUES ('k', 'v');
    )"));
  }

  Status run(std::string_view text) {
    auto st = db_->prepare(text);
    if (!st) return st.failure();
    return st->run();
  }

  testing::TempDir dir_;
  std::optional<sql::Connection> db_;
};

TEST_F(FailureCodes, RepeatedKeysAreUniqueConstraintsOthersCarryNoCode) {
  struct Case {
    std::string_view statement;
    std::string_view text;
    FailureCode code;
  };
  // SQLite words a repeated unique column, rowid alias, primary key and key of a table without
  // rowid alike; each is a unique-constraint failure.
  const Case cases[] = {
      {"INSERT INTO items (id, name) VALUES (2, 'a')", "UNIQUE constraint failed: items.name",
       FailureCode::constraint_unique},
      {"INSERT INTO items (id, name) VALUES (1, 'b')", "UNIQUE constraint failed: items.id",
       FailureCode::constraint_unique},
      {"INSERT INTO keyed VALUES ('k', 'w')", "UNIQUE constraint failed: keyed.key",
       FailureCode::constraint_unique},
      {"INSERT INTO bare VALUES ('k', 'w')", "UNIQUE constraint failed: bare.key",
       FailureCode::constraint_unique},
      {"INSERT INTO items (id, name) VALUES (3, NULL)", "NOT NULL constraint failed: items.name",
       FailureCode::none},
      {"INSERT INTO items (id, name, size) VALUES (4, 'c', 0)", "CHECK constraint failed: size > 0",
       FailureCode::none},
      {"INSERT INTO items (id, name, parent_id) VALUES (5, 'd', 9)",
       "FOREIGN KEY constraint failed", FailureCode::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto ran = run(c.statement);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.text);
    EXPECT_EQ(ran.code(), c.code);
  }
  // The same through exec, which runs statements without parameters.
  auto executed = db_->exec("INSERT INTO items (id, name) VALUES (6, 'a')");
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error(), "UNIQUE constraint failed: items.name");
  EXPECT_EQ(executed.code(), FailureCode::constraint_unique);
}

TEST_F(FailureCodes, NoRowsIsNotFoundAndKeepsItsCodeWhenCarriedOn) {
  auto st = db_->prepare("SELECT id FROM items WHERE id = ?1");
  ASSERT_TRUE(st) << st.error();
  auto map_id = [](sqlite3_stmt* row) { return sql::column_i64(row, 0); };
  auto none = sql::query_single_row(*st, {sql::Param{std::int64_t{42}}}, map_id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");
  EXPECT_EQ(none.code(), FailureCode::not_found);

  // Carried into a result of another type, the failure keeps its code, so a caller further up
  // still sees a missing row.
  auto carried = [&]() -> Result<std::string> { return none.failure(); }();
  ASSERT_FALSE(carried);
  EXPECT_EQ(carried.code(), FailureCode::not_found);
  auto optional = sql::optional_row(std::move(carried));
  ASSERT_TRUE(optional) << optional.error();
  EXPECT_FALSE(optional->has_value());

  // The same words from anywhere else are not a missing row.
  auto look_alike = sql::optional_row(Result<int>(fail("Query returned no rows")));
  ASSERT_FALSE(look_alike);
  EXPECT_EQ(look_alike.error(), "Query returned no rows");
  EXPECT_EQ(look_alike.code(), FailureCode::none);
}

}  // namespace
}  // namespace qm
