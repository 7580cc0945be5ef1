// Row mapping and single-row queries against a real SQLite file in a fresh temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "memory/memory_records.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Every test gets its own folder and database file, so rows left by one test cannot change
// another.
class RowMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string;
    // pattern holds the real path only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "qm-rows-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto opened = sql::Connection::open(dir_ / "capsule.db");
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
    // The two run id columns have no declared type, so SQLite keeps an inserted 1.0 as Real and
    // '3' as Text. An INTEGER column would turn both into integers, and the wrong-type cases for
    // those columns would no longer fail.
    ASSERT_TRUE(db_->exec(R"(
      CREATE TABLE assessments (id INTEGER, memory_id INTEGER, original_run_id, ablation_run_id,
                                judgment TEXT, notes TEXT, created_at TEXT);
      CREATE TABLE flags (v);
    )"));
  }
  void TearDown() override {
    // The connection is destroyed before its folder is deleted, so no database file is removed
    // under a live connection.
    db_.reset();
    fs::remove_all(dir_);
  }

  // The statement is returned by value, and ASSERT_* can only return from a void function, so a
  // failure is recorded with EXPECT_TRUE. Pass only SQL that must prepare; tests of failing SQL
  // call db_->prepare themselves.
  sql::Statement prepare(std::string_view text) {
    auto st = db_->prepare(text);
    EXPECT_TRUE(st) << st.error();
    return std::move(*st);
  }

  // The text is pasted after VALUES and may hold several parenthesised rows. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  void insert(std::string_view values) {
    auto done = db_->exec("INSERT INTO assessments VALUES " + std::string(values));
    ASSERT_TRUE(done) << done.error();
  }

  // The id column is not a primary key, so it is separate from rowid; ordering by rowid gives the
  // row inserted first, whatever its id.
  Result<MemoryInfluenceAssessment> first_assessment() {
    auto st = prepare("SELECT * FROM assessments ORDER BY rowid");
    return sql::query_single_row(st, {}, map_row<MemoryInfluenceAssessment>);
  }

  fs::path dir_;
  std::optional<sql::Connection> db_;
};

TEST_F(RowMapping, MapsColumnsByPosition) {
  // The second row differs in every column, so mapping the wrong row would fail the comparison.
  // The NULLs in the first must arrive as nullopt.
  insert("(1, NULL, 2, 3, 'helpful', NULL, 't1'), (9, 9, 9, 9, 'x', 'n', 't9')");
  auto row = first_assessment();
  ASSERT_TRUE(row) << row.error();
  const MemoryInfluenceAssessment expected{1, std::nullopt, 2, 3, "helpful", std::nullopt, "t1"};
  EXPECT_EQ(*row, expected);  // two rows: the first, no error
}

TEST_F(RowMapping, RefusesWrongStorageClasses) {
  // Each case spoils one column and keeps the others valid, so the error must name that column,
  // counted from 0. CAST of a blob to TEXT keeps the bytes unchecked, which is how broken UTF-8
  // gets stored. In 61 62 c3 ff, c3 at index 2 needs a continuation byte and ff is none: one
  // invalid byte. In f0 9f 41, the 41 breaks a good two-byte start: two invalid bytes. A sequence
  // cut off by the end of the text is called incomplete instead.
  const struct {
    const char* values;
    const char* error;
  } cases[] = {
      {"(NULL, NULL, 2, 3, 'j', NULL, 't')", "Invalid column type Null at index: 0, name: id"},
      {"(1, NULL, 1.0, 3, 'j', NULL, 't')",
       "Invalid column type Real at index: 2, name: original_run_id"},
      {"(1, NULL, 2, '3', 'j', NULL, 't')",
       "Invalid column type Text at index: 3, name: ablation_run_id"},
      {"(1, 2.5, 2, 3, 'j', NULL, 't')", "Invalid column type Real at index: 1, name: memory_id"},
      {"(1, NULL, 2, 3, x'6a', NULL, 't')", "Invalid column type Blob at index: 4, name: judgment"},
      {"(1, NULL, 2, 3, NULL, NULL, 't')", "Invalid column type Null at index: 4, name: judgment"},
      {"(1, NULL, 2, 3, CAST(x'6162c3ff' AS TEXT), NULL, 't')",
       "Conversion error from type Text at index: 4, invalid utf-8 sequence of 1 bytes from "
       "index 2"},
      {"(1, NULL, 2, 3, 'j', NULL, CAST(x'616263e282' AS TEXT))",
       "Conversion error from type Text at index: 6, incomplete utf-8 byte sequence from index 3"},
      {"(1, NULL, 2, 3, 'j', CAST(x'61ed' AS TEXT), 't')",
       "Conversion error from type Text at index: 5, incomplete utf-8 byte sequence from index 1"},
      {"(1, NULL, 2, 3, 'j', CAST(x'f09f98' AS TEXT), 't')",
       "Conversion error from type Text at index: 5, incomplete utf-8 byte sequence from index 0"},
      {"(1, NULL, 2, 3, 'j', CAST(x'f09f41' AS TEXT), 't')",
       "Conversion error from type Text at index: 5, invalid utf-8 sequence of 2 bytes from "
       "index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    // first_assessment reads the oldest row, so the previous case's row has to go first.
    ASSERT_TRUE(db_->exec("DELETE FROM assessments"));
    insert(c.values);
    auto row = first_assessment();
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), c.error);
  }
}

TEST_F(RowMapping, ColumnConversions) {
  // The column has no declared type, so '1' stays Text and must be refused, not read as a number.
  ASSERT_TRUE(db_->exec("INSERT INTO flags VALUES (2), (-1), (0), (NULL), (7), ('1')"));
  auto st = prepare("SELECT v AS flag FROM flags ORDER BY rowid");
  std::vector<std::string> seen;
  for (;;) {
    auto step = st.step();
    ASSERT_TRUE(step) << step.error();
    // A successful step holds true while a row is ready and false after the last one.
    if (!*step) break;
    // Both readers look at the same cell. NULL separates them: the bool reader refuses it, while
    // the optional number reader answers an empty value, shown as "none".
    auto as_bool = sql::column_bool(st.handle(), 0);
    auto as_number = sql::column_optional_f64(st.handle(), 0);
    seen.push_back(
        (as_bool ? (*as_bool ? "true" : "false") : as_bool.error()) + std::string("|") +
        (as_number ? (*as_number ? std::to_string(**as_number) : "none") : as_number.error()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "true|2.000000", "true|-1.000000", "false|0.000000",
                      "Invalid column type Null at index: 0, name: flag|none", "true|7.000000",
                      "Invalid column type Text at index: 0, name: flag|Invalid column type Text "
                      "at index: 0, name: flag"}));
  // The query has one column, so 0 is the only valid index; 1 must give an error of its own, not
  // pass for a NULL.
  auto beyond = sql::column_i64(st.handle(), 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "Invalid column index: 1");
}

TEST_F(RowMapping, SavedMemoryItemPinFromAnyNonZero) {
  ASSERT_TRUE(db_->exec("DELETE FROM flags"));
  // The literals stand in for a table row, in field order. Confidence is the integer 1 and must
  // widen to a double; pinned is 2, so a comparison with 1 would wrongly give false.
  auto st = prepare(
      "SELECT 1 AS id, 'rule' AS type, 'global' AS scope, NULL AS scope_id, 'k' AS key, "
      "'v' AS value, 1 AS confidence, 'active' AS status, 'manual' AS source_kind, "
      "NULL AS source_id, NULL AS tags, NULL AS expires_at, 2 AS pinned, 'c' AS created_at, "
      "'u' AS updated_at, NULL AS last_confirmed_at");
  auto item = sql::query_single_row(st, {}, map_row<SavedMemoryItem>);
  ASSERT_TRUE(item) << item.error();
  EXPECT_TRUE(item->pinned);
  EXPECT_EQ(item->confidence, 1.0);
  EXPECT_EQ(write_json(item->confidence), "1.0");
}

#ifndef NDEBUG
// Debug builds refuse a query whose column names drift from the record's field keys.
TEST_F(RowMapping, DebugBuildsCheckColumnNamesAgainstFieldKeys) {
  // The second column is named kind instead of type, while its value would map without trouble, so
  // only the name check can refuse this row.
  auto st = prepare(
      "SELECT 1 AS id, 'rule' AS kind, 'global' AS scope, NULL AS scope_id, 'k' AS key, "
      "'v' AS value, 1 AS confidence, 'active' AS status, 'manual' AS source_kind, "
      "NULL AS source_id, NULL AS tags, NULL AS expires_at, 0 AS pinned, 'c' AS created_at, "
      "'u' AS updated_at, NULL AS last_confirmed_at");
  auto item = sql::query_single_row(st, {}, map_row<SavedMemoryItem>);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "column 1 is named `kind` but fills field `type` of SavedMemoryItem");
}
#endif

TEST_F(RowMapping, SingleRowQueryParametersAndNoRows) {
  // The empty judgment in row 1 and the NULL in row 2 are told apart further down.
  insert("(1, NULL, 2, 3, '', NULL, 't'), (2, NULL, 2, 3, NULL, NULL, 't')");
  // ?1 appears twice but is one parameter. Bound to 2 it matches only the row with id 2, since
  // original_run_id is 2 in both rows and never 102.
  auto twice = prepare("SELECT id FROM assessments WHERE id = ?1 OR original_run_id = ?1 + 100");
  EXPECT_EQ(twice.parameter_count(), 1);
  auto map_id = [](sqlite3_stmt* s) { return sql::column_i64(s, 0); };

  auto one = sql::query_single_row(twice, {sql::Param{std::int64_t{2}}}, map_id);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, 2);

  // Three values for one slot are reported as 2, not 3: the number given is that of the first
  // surplus value.
  const struct {
    std::vector<sql::Param> params;
    const char* error;
  } wrong[] = {
      {{}, "Wrong number of parameters passed to query. Got 0, needed 1"},
      {{std::int64_t{1}, std::int64_t{2}, std::int64_t{3}},
       "Wrong number of parameters passed to query. Got 2, needed 1"},
  };
  for (const auto& c : wrong) {
    auto r = sql::query_single_row(twice, c.params, map_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // With two slots, a single value must be refused too, not run with the second slot left NULL.
  auto two = prepare("SELECT id FROM assessments WHERE id = ?1 AND original_run_id = ?2");
  auto short_by_one = sql::query_single_row(two, {sql::Param{std::int64_t{1}}}, map_id);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error(), "Wrong number of parameters passed to query. Got 1, needed 2");

  // The statement that was just refused twice is used again here, so a parameter error must leave
  // it usable.
  auto none = sql::query_single_row(twice, {sql::Param{std::int64_t{99}}}, map_id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");
  // optional_row turns the no-rows error into a success holding an empty optional.
  auto optional_none = sql::optional_row(std::move(none));
  ASSERT_TRUE(optional_none);
  EXPECT_FALSE(optional_none->has_value());

  auto by_text = prepare("SELECT id FROM assessments WHERE judgment = ?1");
  // An empty string has to be bound as zero-length text. Bound as NULL it would match nothing,
  // because in SQL a comparison with NULL is never true.
  auto empty_text = sql::query_single_row(by_text, {sql::Param{std::string()}}, map_id);
  ASSERT_TRUE(empty_text) << empty_text.error();
  EXPECT_EQ(*empty_text, 1);  // the empty text, not the NULL

  auto nulls = prepare("SELECT judgment FROM assessments WHERE id = 2");
  // Only the no-rows error becomes an empty optional; a type error passes through, so a bad row is
  // not mistaken for an absent one.
  auto typed = sql::optional_row(
      sql::query_single_row(nulls, {}, [](sqlite3_stmt* s) { return sql::column_text(s, 0); }));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Invalid column type Null at index: 0, name: judgment");
}

TEST_F(RowMapping, PrepareAndStepFailuresCarrySqliteText) {
  // A syntax error carries the SQL and the offset of the bad token, while the unknown table below
  // gives SQLite's message alone.
  auto bad = db_->prepare("SELEC id FROM assessments");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error in SELEC id FROM assessments at offset 0");
  auto missing = db_->prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: nowhere");

  ASSERT_TRUE(db_->exec("CREATE TABLE unique_names (name TEXT UNIQUE)"));
  auto st = prepare("INSERT INTO unique_names VALUES (?1)");
  ASSERT_TRUE(st.bind(1, "a"));
  ASSERT_TRUE(st.run());
  // SQLite refuses to bind a statement that has been stepped and not reset, so this second bind
  // also shows that run leaves the statement ready for reuse.
  ASSERT_TRUE(st.bind(1, "a"));
  auto again = st.run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "UNIQUE constraint failed: unique_names.name");
}

TEST_F(RowMapping, BindFieldsAndReadBack) {
  const MemoryInfluenceAssessment row{4, 8, 15, 16, "harmful", std::string("n\"q"), "t"};
  auto st = prepare("INSERT INTO assessments VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  // Fields are bound to ?1 to ?7 in field order, matching the table's columns. The quote in the
  // notes needs no escaping because the value never becomes SQL text.
  ASSERT_TRUE(bind_fields(st, row));
  ASSERT_TRUE(st.run());
  auto back = first_assessment();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, row);
}

TEST_F(RowMapping, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = sql::Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    insert("(1, NULL, 2, 3, 'j', NULL, 't')");
  }
  // The read must come after the block: on the same connection the uncommitted row would still be
  // visible, and it is the end of tx that rolls it back.
  EXPECT_FALSE(first_assessment());
  {
    auto tx = sql::Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    insert("(1, NULL, 2, 3, 'j', NULL, 't')");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_TRUE(first_assessment());
}

}  // namespace
}  // namespace qm
