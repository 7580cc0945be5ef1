#pragma once
// Shared by the record tests: the outcome of an argument read as one text, and a real capsule
// database (full schema) in a fresh temporary folder to read rows from.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record.h"
#include "storage/db.h"
#include "storage/record_rows.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm::testing {

// "ok" when the argument reader accepts the JSON, else its failure text.
template <class T>
std::string read_outcome(std::string_view json_text) {
  auto read = read_value<T>(nlohmann::json::parse(json_text));
  return read ? std::string("ok") : read.error();
}

// One row of a table of reading cases: which reader, the argument's JSON, "ok" or the text.
struct ReadCase {
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;
};

inline void check_read_cases(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.read(c.input), c.expected);
  }
}

// The argument reader's record from JSON that must read.
template <class T>
T read_ok(std::string_view json_text) {
  auto read = read_value<T>(nlohmann::json::parse(json_text));
  EXPECT_TRUE(read) << read.error();
  return read ? *read : T{};
}

class CapsuleDb {
 public:
  CapsuleDb() : path_(dir_ / "capsule.sqlite") {
    auto created = init_db(path_, DbFile::create_if_missing);
    if (!created) ADD_FAILURE() << created.error();
    auto db = open_runs_db(path_);
    if (!db) {
      ADD_FAILURE() << db.error();
      return;
    }
    db_.emplace(std::move(*db));
  }

  const sql::Connection& db() const { return *db_; }

  // Runs one statement that changes data and answers the new row id.
  std::int64_t insert(std::string_view statement, std::initializer_list<sql::Param> params = {}) {
    auto st = db_->prepare(statement);
    EXPECT_TRUE(st) << st.error();
    if (!st) return 0;
    auto bound = st->bind_all(std::span<const sql::Param>(params.begin(), params.size()));
    EXPECT_TRUE(bound) << bound.error();
    auto ran = st->run();
    EXPECT_TRUE(ran) << ran.error();
    return db_->last_insert_rowid();
  }

  // The first row of a query, mapped to T, or the mapping's failure text.
  template <class T>
  Result<T> one(std::string_view query, std::initializer_list<sql::Param> params = {}) {
    auto st = db_->prepare(query);
    if (!st) return st.failure();
    return sql::query_single_row(*st, std::span<const sql::Param>(params.begin(), params.size()),
                                 map_row<T>);
  }

  template <class T>
  Result<std::vector<T>> all(std::string_view query,
                             std::initializer_list<sql::Param> params = {}) {
    auto st = db_->prepare(query);
    if (!st) return st.failure();
    return sql::query_rows(*st, std::span<const sql::Param>(params.begin(), params.size()),
                           map_row<T>);
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::optional<sql::Connection> db_;
};

}  // namespace qm::testing
