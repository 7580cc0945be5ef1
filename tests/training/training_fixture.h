#pragma once
// A real capsule database in a fresh folder, with the schema and every migration applied, the
// connection the stores are lent (foreign keys on, as the open capsule holds it), and the SQL
// seeding that training tests need (releases, experiments in a chosen status, runs).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "storage/db.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm::testing {

// A report that lets its release be approved.
inline constexpr std::string_view kPassingReport =
    R"({"schema_version":"quillnote.dataset_report.v1","integrity":{"algorithm_version":)"
    R"("quillnote.dataset_integrity.v1","blocking_count":0,"warning_count":2}})";

// Parameters inside every range.
inline constexpr std::string_view kValidParameters =
    R"({"seed":42,"epochs":3,"learning_rate":0.0002,"lora_rank":16,"lora_alpha":32,)"
    R"("batch_size":4,"context_length":4096})";

// Whether `id` is `prefix` followed by a lowercase hyphenated version 4 UUID.
inline bool is_training_id(const std::string& id, const std::string& prefix) {
  static const std::regex uuid_v4(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return id.rfind(prefix, 0) == 0 && std::regex_match(id.substr(prefix.size()), uuid_v4);
}

class TrainingCapsule : public ::testing::Test {
 protected:
  TrainingCapsule() : path_((dir_.path() / "capsule.db").string()) {
    auto created = init_db(path_, DbFile::create_if_missing);
    if (!created) ADD_FAILURE() << created.error();
    auto opened = open_runs_db(path_);
    if (!opened) throw std::runtime_error("open_runs_db: " + opened.error());
    db_.emplace(std::move(*opened));
  }

  const std::string& path() const { return path_; }
  // The connection a command borrows from the open capsule.
  const sql::Connection& db() const { return *db_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Runs SQL on its own connection; fails the test on an error.
  void exec(std::string_view statements) const {
    auto db = open_capsule_db(path_);
    ASSERT_TRUE(db) << db.error();
    auto ran = db->exec(statements);
    ASSERT_TRUE(ran) << ran.error() << " in " << statements;
  }

  std::int64_t count(std::string_view table, std::string_view where = "1") const {
    auto db = open_capsule_db(path_);
    if (!db) return -1;
    auto st =
        db->prepare("SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + std::string(where));
    if (!st) return -1;
    auto n = sql::query_single_row(*st, {}, [](sqlite3_stmt* s) { return sql::column_i64(s, 0); });
    return n ? *n : -1;
  }

  std::string text_of(std::string_view query) const {
    auto db = open_capsule_db(path_);
    if (!db) return "<" + db.error() + ">";
    auto st = db->prepare(query);
    if (!st) return "<" + st.error() + ">";
    auto row = sql::query_single_row(*st, {}, [](sqlite3_stmt* s) -> Result<std::string> {
      if (sqlite3_column_type(s, 0) == SQLITE_NULL) return std::string("<null>");
      return sql::column_text(s, 0);
    });
    return row ? *row : "<" + row.error() + ">";
  }

  // A release with the given id, status, dataset and report texts.
  void seed_release(const std::string& snapshot_id, std::string_view status = "approved",
                    std::string_view dataset_json = R"({"candidates":[]})",
                    std::string_view report_json = kPassingReport) const {
    auto db = open_capsule_db(path_);
    ASSERT_TRUE(db) << db.error();
    auto st = db->prepare(
        "INSERT INTO training_dataset_snapshots (snapshot_id, content_hash, dataset_json, "
        "report_json, train_count, eval_count, excluded_count, status) "
        "VALUES (?1, 'seeded-hash', ?2, ?3, 0, 0, 0, ?4)");
    ASSERT_TRUE(st) << st.error();
    auto bound = st->bind_all(std::vector<sql::Param>{
        snapshot_id, std::string(dataset_json), std::string(report_json), std::string(status)});
    ASSERT_TRUE(bound) << bound.error();
    auto ran = st->run();
    ASSERT_TRUE(ran) << ran.error();
  }

  // An experiment row on `snapshot_id` in the given status, without events.
  void seed_experiment(const std::string& experiment_id, const std::string& snapshot_id,
                       std::string_view status = "planned",
                       std::string_view parameters_json = kValidParameters,
                       std::string_view runner_command = "trainer run") const {
    auto db = open_capsule_db(path_);
    ASSERT_TRUE(db) << db.error();
    auto st = db->prepare(
        "INSERT INTO training_experiments (experiment_id, snapshot_id, name, base_model, "
        "recipe, parameters_json, target_profile, runner_command, status) "
        "VALUES (?1, ?2, 'Seeded', 'base-model', 'lora', ?3, 'portable', ?4, ?5)");
    ASSERT_TRUE(st) << st.error();
    auto bound = st->bind_all(
        std::vector<sql::Param>{experiment_id, snapshot_id, std::string(parameters_json),
                                std::string(runner_command), std::string(status)});
    ASSERT_TRUE(bound) << bound.error();
    auto ran = st->run();
    ASSERT_TRUE(ran) << ran.error();
  }

  // A model run, as the run store would have logged it; its row id.
  std::int64_t seed_run() const {
    auto db = open_capsule_db(path_);
    if (!db) return -1;
    if (!db->exec("INSERT INTO runs (mode, provider, model, status) "
                  "VALUES ('chat', 'ollama', 'llama3', 'succeeded')")) {
      return -1;
    }
    return db->last_insert_rowid();
  }

  // Makes every insert into `table` fail, to show that a multi-statement write leaves nothing.
  void refuse_inserts_into(std::string_view table) const {
    exec("CREATE TRIGGER refuse_" + std::string(table) + " BEFORE INSERT ON " + std::string(table) +
         " BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  }

 private:
  TempDir dir_;
  std::string path_;
  std::optional<sql::Connection> db_;
};

}  // namespace qm::testing
