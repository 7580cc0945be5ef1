/*
 * Runs database creation, connection opening and schema upgrades against real SQLite files in a
 * temporary directory. A test either lets init_db build a new file or writes an older layout by
 * hand, often by cutting a new one back and deleting its ledger rows. init() then has to bring
 * that file up to date, and the result is read back as text and compared with literal rows. The
 * ledger table schema_migrations steers this: a migration whose id is recorded there is skipped,
 * and one whose id is absent runs, even over tables that already hold its changes. The upgrade
 * tests close the connection that wrote the old layout before they call init().
 */
#include <gtest/gtest.h>

#include "storage/db.h"
#include "storage/schema.h"
#include "storage/wal_checkpoint.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The position in this list matters. Ledger rows are compared with it in rowid order and in id
// order, so the ids must also sort as text in the order they run, and record_ids_up_to() takes a
// prefix of it by count. A new migration goes at the end, and the literal "24" in the tests below
// grows with it.
const std::vector<std::string> kMigrationIds = {
    "20260223_001_projects_origin",
    "20260223_002_threads_origin",
    "20260223_003_sessions_fields",
    "20260223_004_annotations_and_fragment_backfill",
    "20260223_005_uol_schema",
    "20260223_006_run_groups",
    "20260223_007_memory_proposals",
    "20260223_008_memory_proposal_action_data_json",
    "20260226_009_saved_memory_items",
    "20260302_010_saved_memory_decisions",
    "20260704_011_source_assets_and_thread_derivations",
    "20260710_012_training_dataset_state",
    "20260710_013_training_dataset_releases",
    "20260710_014_training_experiments",
    "20260710_015_eval_suite_versions",
    "20260710_016_training_experiment_events",
    "20260710_017_quality_loop_closure",
    "20260710_018_memory_influence_assessments",
    "20261216_019_messages_session_index",
    "20261216_020_message_count",
    "20261217_021_index_journal",
    "20261217_022_run_activation_traces",
    "20261217_023_saved_memory_item_changes",
    "20261217_024_session_message_counts",
};

// Every column of every row as text; NULL reads "<null>".
Rows query(const sql::Connection& db, std::string_view text) {
  // Failures are noted with EXPECT because ASSERT cannot be used in a function that returns a
  // value. After one, the rows read so far come back, possibly none, so a caller that indexes
  // [0][0] relies on the query having worked.
  auto st = db.prepare(text);
  EXPECT_TRUE(st) << st.error();
  Rows rows;
  if (!st) return rows;
  for (;;) {
    auto step = st->step();
    EXPECT_TRUE(step) << step.error();
    // A false step means there are no more rows. A failed step has to end the loop too, or it
    // would be tried again without end.
    if (!step || !*step) break;
    std::vector<std::string> row;
    for (int i = 0; i < st->column_count(); ++i) {
      // SQLite owns this text only until the next step on the statement, so it is copied into the
      // row at once. Numbers arrive converted to text, which is why expectations read "1" and not
      // 1.
      const auto* value = sqlite3_column_text(st->handle(), i);
      row.push_back(value ? reinterpret_cast<const char*>(value) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty result gives an empty list, and a row with too few columns throws from at() instead of
// reading past its end.
std::vector<std::string> column(const Rows& rows, std::size_t index = 0) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.at(index));
  return out;
}

// Names come in the table's column order, and a table that does not exist gives an empty list, not
// a failure. The table name is pasted into the SQL text, so pass only fixed names without quotes.
std::vector<std::string> columns_of(const sql::Connection& db, const std::string& table) {
  return column(query(db, "SELECT name FROM pragma_table_info('" + table + "')"));
}

// ASSERT leaves only this helper: the test is marked as failed but goes on with its next line. The
// statement is printed because many tests send long scripts through here.
void exec(const sql::Connection& db, std::string_view text) {
  auto done = db.exec(text);
  ASSERT_TRUE(done) << done.error() << "\n" << text;
}

// GoogleTest builds a new fixture object for each test, so tests share no directory and no
// database. No file exists until a test calls init() with create_if_missing or opens one through
// connect().
class CapsuleDb : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_ / "capsule.db"; }

  // Unlike the open_* functions under test, this plain open creates a missing file. The upgrade
  // tests rely on that to lay down an old schema before init() runs.
  sql::Connection connect() const {
    auto db = sql::Connection::open(db_path());
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }

  // The default refuses a missing file, so an upgrade test cannot pass by quietly building a new
  // database. A test that starts from nothing has to ask for create_if_missing.
  void init(DbFile file = DbFile::must_exist) const {
    auto done = init_db(db_path(), file);
    ASSERT_TRUE(done) << done.error();
  }

  testing::TempDir dir_;
};

// ---- a new database ------------------------------------------------------------------------

TEST_F(CapsuleDb, NewFileGetsEveryTableIndexAndLedgerRow) {
  init(DbFile::create_if_missing);
  auto db = connect();
  // SQLite's own tables, such as the sqlite_sequence behind AUTOINCREMENT, are left out by name:
  // 35 + 5 = 40. The index count below leaves out the automatic indexes behind UNIQUE and PRIMARY
  // KEY, whose sql is NULL: 49 + 2 = 51.
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                  "AND name NOT LIKE 'sqlite_%'")[0][0],
            "40");  // the format's 35, our own message count, index journal, run traces, item
                    // changes and session message counts
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                  "AND sql IS NOT NULL")[0][0],
            "51");  // the format's 49 and our own on messages(session_id) and sessions(thread_id)
  // Rowid order is the order of insertion here, so this checks that migrations were recorded in
  // list order and not merely that all are present.
  const Rows ledger = query(db, "SELECT id, applied_at FROM schema_migrations ORDER BY rowid");
  EXPECT_EQ(column(ledger), kMigrationIds);
  // Stamps are compared as strings, and equal neighbours pass because two migrations can be
  // recorded within the same instant.
  for (std::size_t i = 1; i < ledger.size(); ++i) EXPECT_LE(ledger[i - 1][1], ledger[i][1]);
  // Nothing to copy from the new, empty legacy table.
  EXPECT_EQ(query(db, "SELECT count(*) FROM annotations")[0][0], "0");
}

// In a new file, origin and data_json stand before created_at, while in an upgraded one they stand
// last, since ALTER TABLE can only append. The four release columns stand last in both. Code that
// reads these tables must therefore name its columns and not count positions.
TEST_F(CapsuleDb, NewFileHasTheFinalColumnOrder) {
  init(DbFile::create_if_missing);
  auto db = connect();
  EXPECT_EQ(columns_of(db, "threads"),
            (std::vector<std::string>{"id", "project_id", "title", "origin", "created_at"}));
  EXPECT_EQ(columns_of(db, "memory_proposal_actions"),
            (std::vector<std::string>{"id", "proposal_id", "action", "actor", "notes", "data_json",
                                      "created_at"}));
  EXPECT_EQ(columns_of(db, "training_dataset_snapshots"),
            (std::vector<std::string>{"id", "snapshot_id", "content_hash", "dataset_json",
                                      "report_json", "train_count", "eval_count", "excluded_count",
                                      "created_at", "status", "label", "notes", "updated_at"}));
}

// The whole file is compared byte for byte, so a second init that rewrote a row or a stamp would
// show even if the row counts stayed the same.
TEST_F(CapsuleDb, SecondOpenChangesNothing) {
  init(DbFile::create_if_missing);
  const std::string before = testing::read_file(db_path());
  init();
  EXPECT_EQ(testing::read_file(db_path()), before);
  auto db = connect();
  EXPECT_EQ(query(db, "SELECT count(*) FROM schema_migrations")[0][0], "24");
}

// The ledger is left whole while two tables are dropped. settings returns because the base batch
// runs on each init, and uol_links stays gone because its migration is already recorded.
TEST_F(CapsuleDb, RecordedMigrationIsNotRunAgainButTheBaseBatchIs) {
  init(DbFile::create_if_missing);
  {
    auto db = connect();
    exec(db, "DROP TABLE uol_links");
    exec(db, "DROP TABLE settings");
  }
  init();
  auto db = connect();
  EXPECT_TRUE(query(db, "SELECT name FROM sqlite_master WHERE name = 'uol_links'").empty());
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE name = 'settings'").size(), 1u);
}

TEST_F(CapsuleDb, ConstraintsAreInPlace) {
  init(DbFile::create_if_missing);
  // This connection enforces foreign keys; on a plain one the orphan run below would be accepted.
  auto db = open_runs_db(db_path());
  ASSERT_TRUE(db) << db.error();
  // Gives the self edge an existing object to name at both ends, so the CHECK is what refuses it.
  exec(*db, "INSERT INTO uol_objects (type) VALUES ('note')");
  auto self_edge = db->exec(
      "INSERT INTO uol_edges (src_object_id, dst_object_id, relation) VALUES (1, 1, 'self')");
  ASSERT_FALSE(self_edge);
  EXPECT_EQ(self_edge.error(), "CHECK constraint failed: src_object_id <> dst_object_id");
  auto orphan_run =
      db->exec("INSERT INTO runs (mode, status, thread_id) VALUES ('chat', 'queued', 99)");
  ASSERT_FALSE(orphan_run);
  EXPECT_EQ(orphan_run.error(), "FOREIGN KEY constraint failed");
  // A run without a thread is allowed: a NULL foreign key passes, and only a thread id that
  // matches no row is refused.
  exec(*db, "INSERT INTO runs (mode, status) VALUES ('chat', 'queued')");
  // GLOB answers 1 only for the full shape with milliseconds and Z. 2026-01-02T03:04:05.678Z
  // matches, while SQLite's plain 2026-01-02 03:04:05 would give 0.
  EXPECT_EQ(query(*db,
                  "SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T"
                  "[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' FROM runs")[0][0],
            "1");
}

// ---- connections -------------------------------------------------------------------------------

TEST_F(CapsuleDb, ConnectionsNeverCreateAMissingFile) {
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and the braced list could not be deduced.
  for (auto open : {+[](const std::filesystem::path& p) { return open_capsule_db(p); },
                    +[](const std::filesystem::path& p) { return open_runs_db(p); },
                    +[](const std::filesystem::path& p) { return open_command_db(p); }}) {
    auto db = open(db_path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), "unable to open database file: " + db_path().string());
    // Checked inside the loop because a file left by one opener would let the next one succeed.
    EXPECT_FALSE(std::filesystem::exists(db_path()));
  }
  auto initialised = init_db(db_path(), DbFile::must_exist);
  ASSERT_FALSE(initialised);
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

// The commands' connection commits through the write-ahead log; its commits are copied back into
// the database file soon after, so a copy of that file alone (a backup made while the program
// runs) holds them, and the copy-back never brings back a file that was removed meanwhile.
TEST_F(CapsuleDb, CommandCommitsReachTheDatabaseFileItself) {
  init(DbFile::create_if_missing);
  auto db = open_command_db(db_path());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(query(*db, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  exec(*db, "INSERT INTO projects (name, created_at) VALUES ('kept in the file', 'now')");
  // The file is copied right after this call, so the commit must have left the log by the time it
  // returns.
  wal_checkpoint::checkpoint_pending();

  const auto copy = dir_ / "backup.db";
  // Only the main file is copied. With no -wal beside the copy, SQLite has nothing to recover
  // from, and the row is found only if it was already in the file.
  std::filesystem::copy_file(db_path(), copy);
  auto copied = sql::Connection::open(copy);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(query(*copied, "SELECT name FROM projects"), (Rows{{"kept in the file"}}));

  // This commit leaves new work for the copy-back, so the removal below happens while something is
  // still waiting to be copied.
  exec(*db, "INSERT INTO projects (name, created_at) VALUES ('removed with its file', 'now')");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The empty suffix removes the database itself. remove() returns false for a file that is not
    // there, so a missing -wal or -shm does not stop the loop.
    std::filesystem::remove(db_path().string() + suffix);
  }
  wal_checkpoint::checkpoint_pending();
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

// SQLite calls the copy-back's hook after each commit: whatever is thrown there stays there, and
// the commit it followed is answered as made and still reaches the file.
TEST_F(CapsuleDb, NothingThrownAfterACommitReachesSQLiteOrFailsTheCommit) {
  init(DbFile::create_if_missing);
  auto db = open_command_db(db_path());
  ASSERT_TRUE(db) << db.error();
  // Clears the probe even when an assertion leaves the test early. The probe outlives the test, so
  // a throwing one left behind would run on commits made by later tests in the same process.
  struct ProbeReset {
    ~ProbeReset() { wal_checkpoint::testing::set_commit_probe(nullptr); }
  } reset;
  // One probe throws a std::exception and the other a plain int, so a handler that catches only
  // std::exception would not be enough. Each pass makes one commit.
  for (auto probe : {+[] { throw std::runtime_error("out of memory"); }, +[] { throw 7; }}) {
    wal_checkpoint::testing::set_commit_probe(probe);
    exec(*db, "INSERT INTO projects (name, created_at) VALUES ('committed', 'now')");
  }
  // With the probe cleared, the third commit takes the ordinary way. The checkpoint after it must
  // bring all three rows into the file: one 'committed' for each probe, then 'after'.
  wal_checkpoint::testing::set_commit_probe(nullptr);
  exec(*db, "INSERT INTO projects (name, created_at) VALUES ('after', 'now')");
  wal_checkpoint::checkpoint_pending();
  const auto copy = dir_ / "backup.db";
  std::filesystem::copy_file(db_path(), copy);
  auto copied = sql::Connection::open(copy);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(query(*copied, "SELECT name FROM projects ORDER BY id"),
            (Rows{{"committed"}, {"committed"}, {"after"}}));
}

TEST_F(CapsuleDb, ForeignKeysOnlyWhereAsked) {
  init(DbFile::create_if_missing);
  // foreign_keys is a setting of the connection and is not stored in the file, so two connections
  // open on the same database can differ.
  auto plain = open_capsule_db(db_path());
  auto runs = open_runs_db(db_path());
  ASSERT_TRUE(plain && runs);
  EXPECT_EQ(query(*plain, "PRAGMA foreign_keys")[0][0], "0");
  EXPECT_EQ(query(*runs, "PRAGMA foreign_keys")[0][0], "1");
}

TEST_F(CapsuleDb, NamesWithUriCharactersOpenTheFileTheyName) {
  // Each name means something else when read as a URI: '?' starts the parameters, '#' starts a
  // fragment, and %41 decodes to 'A', so "c%41 d.db" would open "cA d.db". The last name covers
  // spaces and letters outside ASCII.
  for (const std::string name : {"a?mode=ro.db", "b#frag.db", "c%41 d.db", "é ü.db"}) {
    const auto path = dir_ / name;
    auto made = init_db(path, DbFile::create_if_missing);
    ASSERT_TRUE(made) << name << ": " << made.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    auto db = open_runs_db(path);
    ASSERT_TRUE(db) << name << ": " << db.error();
    EXPECT_EQ(query(*db, "SELECT count(*) FROM schema_migrations")[0][0], "24") << name;
  }
  // Nothing else appeared beside them.
  std::size_t entries = 0;
  // One file for each of the four names. A stray file with a shortened name such as "a", or a
  // journal left beside a database, would raise the count.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 4u);
}

TEST_F(CapsuleDb, FileThatIsNoDatabaseIsLeftAlone) {
  const std::string junk = "this is not an SQLite database, just some text long enough";
  testing::write_file(db_path(), junk);
  auto done = init_db(db_path(), DbFile::must_exist);
  ASSERT_FALSE(done);
  // This is SQLite's own wording for SQLITE_NOTADB, passed on with nothing added.
  EXPECT_EQ(done.error(), "file is not a database");
  EXPECT_EQ(testing::read_file(db_path()), junk);
}

// ---- the ledger helpers ------------------------------------------------------------------------

TEST_F(CapsuleDb, ColumnExistsIsExactAndFalseForMissingTables) {
  init(DbFile::create_if_missing);
  auto db = connect();
  struct Case {
    std::string table, column;
    bool expected;
  };
  // Column names are compared exactly, although SQLite ignores case when it looks up the table, so
  // callers must spell a column as the schema does. A table that does not exist answers false and
  // is not a failure.
  for (const auto& c : std::vector<Case>{{"projects", "origin", true},
                                         {"projects", "Origin", false},
                                         {"Projects", "origin", true},  // SQLite's table names
                                         {"no_such_table", "id", false},
                                         {"projects'); DROP TABLE projects; --", "id", false}}) {
    auto exists = column_exists(db, c.table, c.column);
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_EQ(*exists, c.expected) << c.table << "." << c.column;
  }
  // Shows that the last name above was looked up as data: had it been pasted into the SQL, its
  // DROP TABLE could have run.
  EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_master WHERE name = 'projects'")[0][0], "1");
}

TEST_F(CapsuleDb, RecordMigrationKeepsTheFirstStamp) {
  init(DbFile::create_if_missing);
  auto db = connect();
  const auto first =
      query(db, "SELECT applied_at FROM schema_migrations WHERE id = '20260223_005_uol_schema'");
  // Recording an id a second time succeeds and changes nothing, so a repeated migration does not
  // move the time at which it was first applied.
  ASSERT_TRUE(record_migration(db, "20260223_005_uol_schema"));
  EXPECT_EQ(query(db,
                  "SELECT applied_at FROM schema_migrations "
                  "WHERE id = '20260223_005_uol_schema'"),
            first);
  // An id that is not in the ledger is an ordinary false answer; a failed result is kept for a
  // query that could not run.
  auto unknown = migration_applied(db, "20990101_999_unknown");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

// ---- upgrades from older layouts ----------------------------------------------------------------

// The library tables as the first builds wrote them, before migrations 001 to 003.
constexpr std::string_view kOldLibrary = R"(
CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  description TEXT, created_at TEXT NOT NULL);
CREATE TABLE threads (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL,
  title TEXT NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE);
CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER NOT NULL,
  started_at TEXT NOT NULL, FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE);
INSERT INTO projects (name, created_at) VALUES ('p1', '2026-01-01T00:00:00Z'),
  ('p2', '2026-01-02T00:00:00Z');
INSERT INTO threads (project_id, title, created_at) VALUES (1, 't1', '2026-01-01T00:00:00Z');
INSERT INTO sessions (thread_id, started_at) VALUES (1, '2026-01-01T00:00:00Z');
)";

TEST_F(CapsuleDb, OldLibraryTablesGainTheirColumnsWithDefaults) {
  // The temporary connection creates the file and closes at the end of this statement, so init()
  // finds an existing file that no one else holds open.
  exec(connect(), kOldLibrary);
  init();
  auto db = connect();
  // Rows that were there before the upgrade take the column defaults, 'manual' for projects and
  // 'import' for threads, while the new session columns have none and read NULL.
  EXPECT_EQ(column(query(db, "SELECT origin FROM projects ORDER BY id")),
            (std::vector<std::string>{"manual", "manual"}));
  EXPECT_EQ(column(query(db, "SELECT origin FROM threads")), std::vector<std::string>{"import"});
  EXPECT_EQ(query(db, "SELECT title, kind FROM sessions"), (Rows{{"<null>", "<null>"}}));
  // An added column stands last.
  EXPECT_EQ(columns_of(db, "threads").back(), "origin");
  EXPECT_EQ(column(query(db, "SELECT id FROM schema_migrations ORDER BY rowid")), kMigrationIds);
}

// The message count kept by triggers starts from the rows a capsule already holds and then
// follows every way a row comes or goes.
TEST_F(CapsuleDb, MessageCountStartsFromExistingRowsAndFollowsEveryChange) {
  // The full schema is built first and then stripped of the count's table, triggers and ledger
  // row. With that row gone, the next init() treats migration 020 as not yet run.
  init(DbFile::create_if_missing);
  // A capsule from before the count: its messages written without the triggers.
  exec(connect(), R"(
DROP TRIGGER message_count_after_insert;
DROP TRIGGER message_count_after_delete;
DROP TABLE message_count;
DELETE FROM schema_migrations WHERE id = '20261216_020_message_count';
INSERT INTO projects (id, name, created_at) VALUES (1, 'p', 'x');
INSERT INTO threads (id, project_id, title, created_at) VALUES (1, 1, 't', 'x'), (2, 1, 'u', 'x');
INSERT INTO sessions (id, thread_id, started_at) VALUES (1, 1, 'x'), (2, 2, 'x');
INSERT INTO messages (session_id, role, content, created_at)
VALUES (1, 'user', 'a', 'x'), (1, 'user', 'b', 'x'), (2, 'user', 'c', 'x');)");
  init();
  // Puts the kept count beside a real count in one row, so a single comparison shows any drift
  // between them.
  const std::string kCounts =
      "SELECT (SELECT messages FROM message_count), (SELECT count(*) FROM messages)";
  EXPECT_EQ(query(connect(), kCounts), (Rows{{"3", "3"}}));

  // The changes build on each other, so their order matters. The true count goes 3, 4 after the
  // insert, 4 after the edit and the ignored insert, 3 after one delete, 1 after the cascade takes
  // both messages of session 2, 1 after the rollback, and 0 at the end.
  const std::pair<const char*, const char*> kChanges[] = {
      {"one insert",
       "INSERT INTO messages (session_id, role, content, created_at) "
       "VALUES (2, 'user', 'd', 'x')"},
      {"an edit", "UPDATE messages SET content = 'e' WHERE session_id = 2"},
      {"an insert that fails",
       "INSERT OR IGNORE INTO messages (id, session_id, role, content, "
       "created_at) VALUES (1, 1, 'user', 'dup', 'x')"},
      {"one delete", "DELETE FROM messages WHERE content = 'a'"},
      {"a thread's cascade", "DELETE FROM threads WHERE id = 2"},
      {"a rolled-back insert",
       "BEGIN; INSERT INTO messages (session_id, role, content, "
       "created_at) VALUES (1, 'user', 'f', 'x'); ROLLBACK"},
      {"every row", "DELETE FROM messages"},
  };
  for (const auto& [what, statement] : kChanges) {
    SCOPED_TRACE(what);
    // The cascade needs foreign keys enforced. On a plain connection, deleting the thread would
    // leave its sessions and messages in place, and that case would test nothing.
    auto db = open_runs_db(db_path());
    ASSERT_TRUE(db) << db.error();
    exec(*db, statement);
    const Rows counts = query(*db, kCounts);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0][0], counts[0][1]);
  }
}

// A capsule from before the kept session counts gains them from its messages as they stand, also
// when an earlier try left a table of wrong counts behind (the library tests follow the writes).
TEST_F(CapsuleDb, SessionMessageCountsStartFromExistingRows) {
  init(DbFile::create_if_missing);
  // The table itself stays, holding a row for session 9, which does not exist, and the messages
  // are inserted with no triggers to count them. The migration therefore has to clear what it
  // finds and count afresh; adding to it would keep the 9.
  exec(connect(), R"(
DROP TRIGGER session_message_counts_after_insert;
DROP TRIGGER session_message_counts_after_delete;
DROP TRIGGER session_message_counts_after_move;
DROP INDEX idx_sessions_thread_id;
DELETE FROM session_message_counts;
INSERT INTO session_message_counts VALUES (9, 4);
DELETE FROM schema_migrations WHERE id = '20261217_024_session_message_counts';
INSERT INTO projects (id, name, created_at) VALUES (1, 'p', 'x');
INSERT INTO threads (id, project_id, title, created_at) VALUES (1, 1, 't', 'x');
INSERT INTO sessions (id, thread_id, started_at) VALUES (1, 1, 'x'), (2, 1, 'x');
INSERT INTO messages (session_id, role, content, created_at)
VALUES (1, 'user', 'a', 'x'), (1, 'user', 'b', 'x'), (2, 'user', 'c', 'x');)");
  init();
  // Session 1 holds messages a and b, session 2 holds c, and the stale row for session 9 is gone.
  EXPECT_EQ(query(connect(),
                  "SELECT session_id, messages FROM session_message_counts "
                  "ORDER BY session_id"),
            (Rows{{"1", "2"}, {"2", "1"}}));
}

// A capsule from before the count of saved-item changes gains it, starting from nothing, with
// its items kept; every write to the items then raises it, by any connection, and only those.
TEST_F(CapsuleDb, SavedItemChangeCountComesToOldCapsulesAndFollowsEveryWrite) {
  init(DbFile::create_if_missing);
  exec(connect(), R"(
DROP TRIGGER saved_memory_item_changes_after_insert;
DROP TRIGGER saved_memory_item_changes_after_update;
DROP TRIGGER saved_memory_item_changes_after_delete;
DROP TABLE saved_memory_item_changes;
DELETE FROM schema_migrations WHERE id = '20261217_023_saved_memory_item_changes';
INSERT INTO saved_memory_items (id, type, scope, key, value)
VALUES (1, 'rule', 'global', 'a', 'x'), (2, 'rule', 'global', 'b', 'y');)");
  init();
  const std::string kChanges = "SELECT changes FROM saved_memory_item_changes";
  // This counter records writes and not rows, so it starts at 0 although two items exist.
  EXPECT_EQ(query(connect(), kChanges), (Rows{{"0"}}));
  EXPECT_EQ(query(connect(), "SELECT count(*) FROM saved_memory_items")[0][0], "2");
  // Recorded again, after the later ones.
  EXPECT_EQ(column(query(connect(), "SELECT id FROM schema_migrations ORDER BY id")),
            kMigrationIds);

  // Only the direction is fixed: raises says whether the count must grow, not by how much.
  struct Change {
    const char* what;
    const char* statement;
    bool raises;
  };
  // The statements run in this order on the same items. The single delete must leave some behind,
  // because a delete that matches no row fires no row trigger and the last case would then raise
  // nothing.
  const Change changes[] = {
      {"one insert",
       "INSERT INTO saved_memory_items (type, scope, key, value) VALUES ('rule', 'global', 'c', "
       "'z')",
       true},
      {"an edit", "UPDATE saved_memory_items SET value = 'w' WHERE id <= 2", true},
      {"an edit that changes no value", "UPDATE saved_memory_items SET value = value WHERE id = 1",
       true},
      {"a replace",
       "INSERT OR REPLACE INTO saved_memory_items (id, type, scope, key, value) VALUES (1, 'rule', "
       "'global', 'a', 'v')",
       true},
      {"an upsert",
       "INSERT INTO saved_memory_items (id, type, scope, key, value) VALUES (2, 'rule', 'global', "
       "'b', 'u') ON CONFLICT(id) DO UPDATE SET value = excluded.value",
       true},
      {"an insert that is ignored",
       "INSERT OR IGNORE INTO saved_memory_items (id, type, scope, key, value) VALUES (1, 'rule', "
       "'global', 'a', 'dup')",
       false},
      {"a write elsewhere", "INSERT INTO settings (key, value) VALUES ('k', 'v')", false},
      {"a rolled-back delete", "BEGIN; DELETE FROM saved_memory_items; ROLLBACK", false},
      {"one delete", "DELETE FROM saved_memory_items WHERE id = 1", true},
      {"every row", "DELETE FROM saved_memory_items", true},
  };
  // Opens a new connection for each reading, so it sees only what was committed, whichever
  // connection wrote it.
  const auto count = [&] { return std::stoll(query(connect(), kChanges).at(0).at(0)); };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const auto before = count();
    auto db = open_runs_db(db_path());
    ASSERT_TRUE(db) << db.error();
    exec(*db, change.statement);
    if (change.raises) {
      // The exact step is left open because one statement can write several rows: the edit with id
      // <= 2 changes two.
      EXPECT_GT(count(), before);
    } else {
      EXPECT_EQ(count(), before);
    }
  }
}

TEST_F(CapsuleDb, SessionsMissingOnlyKindGainOnlyKind) {
  // This layout stops halfway: title exists and kind does not. Each column has to be checked by
  // itself, since adding title again would fail as a duplicate and kind would never be added.
  exec(connect(), R"(
CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, thread_id INTEGER NOT NULL,
  started_at TEXT NOT NULL, title TEXT);
INSERT INTO sessions (thread_id, started_at, title) VALUES (1, 'x', 'kept');)");
  init();
  auto db = connect();
  EXPECT_EQ(columns_of(db, "sessions"),
            (std::vector<std::string>{"id", "thread_id", "started_at", "title", "kind"}));
  EXPECT_EQ(query(db, "SELECT title, kind FROM sessions"), (Rows{{"kept", "<null>"}}));
}

TEST_F(CapsuleDb, OldProposalActionsGainDataJsonLast) {
  // The row is written before data_json exists, so it must survive the ALTER and read NULL there.
  exec(connect(), R"(
CREATE TABLE memory_proposal_actions (id INTEGER PRIMARY KEY AUTOINCREMENT,
  proposal_id INTEGER NOT NULL, action TEXT NOT NULL, actor TEXT, notes TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')));
INSERT INTO memory_proposal_actions (proposal_id, action) VALUES (1, 'create');)");
  init();
  auto db = connect();
  EXPECT_EQ(columns_of(db, "memory_proposal_actions").back(), "data_json");
  EXPECT_EQ(query(db, "SELECT action, data_json FROM memory_proposal_actions"),
            (Rows{{"create", "<null>"}}));
}

// Releases as migration 012 made them, and a ledger that ends there.
constexpr std::string_view kReleasesBefore013 = R"(
CREATE TABLE training_dataset_snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT,
  snapshot_id TEXT NOT NULL UNIQUE, content_hash TEXT NOT NULL, dataset_json TEXT NOT NULL,
  report_json TEXT NOT NULL, train_count INTEGER NOT NULL, eval_count INTEGER NOT NULL,
  excluded_count INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')));
INSERT INTO training_dataset_snapshots (snapshot_id, content_hash, dataset_json, report_json,
  train_count, eval_count, excluded_count) VALUES ('dataset-1', 'h', '[]', '{}', 1, 2, 3);
)";

// Makes the ledger by hand, before init() has run, and marks the first count migrations as done
// without running them. A count of 12 takes indexes 0 to 11, ending with 20260710_012. The count
// must not exceed the length of kMigrationIds.
void record_ids_up_to(const sql::Connection& db, std::size_t count) {
  exec(db,
       "CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT "
       "NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')))");
  for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(record_migration(db, kMigrationIds[i]));
}

TEST_F(CapsuleDb, ReleasesGainStatusColumnsAndIndex) {
  {
    auto db = connect();
    exec(db, kReleasesBefore013);
    record_ids_up_to(db, 12);
  }
  init();
  auto db = connect();
  // status gets 'draft' because SQLite needs a default to add a NOT NULL column to a table; the
  // other three columns may be NULL.
  EXPECT_EQ(query(db, "SELECT status, label, notes, updated_at FROM training_dataset_snapshots"),
            (Rows{{"draft", "<null>", "<null>", "<null>"}}));
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM sqlite_master "
                  "WHERE name = 'idx_training_dataset_snapshots_status'")[0][0],
            "1");
  // Twelve ids were recorded by hand, and init() adds the twelve from 013 to 024.
  EXPECT_EQ(query(db, "SELECT count(*) FROM schema_migrations")[0][0], "24");
}

TEST_F(CapsuleDb, InterruptedReleaseMigrationCompletesOnTheNextOpen) {
  // What a failure of 013 after its first ALTER leaves: `status` added, the id unrecorded.
  {
    auto db = connect();
    exec(db, kReleasesBefore013);
    exec(db,
         "ALTER TABLE training_dataset_snapshots ADD COLUMN status TEXT NOT NULL "
         "DEFAULT 'draft'");
    // 'approved' differs from the column's default, so finding it afterwards proves that the
    // existing column was kept and not reset to 'draft'.
    exec(db, "UPDATE training_dataset_snapshots SET status = 'approved'");
    record_ids_up_to(db, 12);
  }
  init();
  auto db = connect();
  const auto cols = columns_of(db, "training_dataset_snapshots");
  // status keeps the place the first ALTER gave it, and the rerun appends only the three columns
  // that were still missing.
  EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
            (std::vector<std::string>{"status", "label", "notes", "updated_at"}));
  EXPECT_EQ(query(db, "SELECT status FROM training_dataset_snapshots")[0][0], "approved");
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM schema_migrations "
                  "WHERE id = '20260710_013_training_dataset_releases'")[0][0],
            "1");
}

// ---- the fragment backfill ---------------------------------------------------------------------

TEST_F(CapsuleDb, LegacyFragmentsBecomeAnnotationsOnce) {
  {
    // Library and fragment tables of a build before migration 004, with no ledger yet.
    auto db = connect();
    exec(db, R"(
CREATE TABLE memory_fragments (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL,
  thread_id INTEGER NOT NULL, message_id INTEGER, title TEXT NOT NULL, note TEXT, tags TEXT,
  created_at TEXT NOT NULL);
INSERT INTO memory_fragments (project_id, thread_id, message_id, title, note, tags, created_at)
VALUES (1, 10, 100, 'from a message', 'n1', 'a,b', '2026-01-01T00:00:00Z'),
       (1, 10, NULL, 'from a thread', NULL, NULL, '2026-01-02T00:00:00Z'),
       (2, 20, NULL, 'twin', NULL, NULL, '2026-01-03T00:00:00Z'),
       (2, 20, NULL, 'twin', 'other note', NULL, '2026-01-03T00:00:00Z');)");
  }
  init();
  const std::string kAnnotations =
      "SELECT target_type, target_id, project_id, thread_id, title, note, tags, kind, "
      "created_at, updated_at FROM annotations ORDER BY id";
  // A fragment with a message id becomes an annotation on that message (100); one without becomes
  // an annotation on its thread (10 or 20). The creation time is carried over, and updated_at
  // stays NULL. The twins share target, title and time and differ only in their note, so a check
  // made row by row during the copy could take the second for a copy of the first.
  const Rows expected = {
      {"message", "100", "1", "10", "from a message", "n1", "a,b", "fragment",
       "2026-01-01T00:00:00Z", "<null>"},
      {"thread", "10", "1", "10", "from a thread", "<null>", "<null>", "fragment",
       "2026-01-02T00:00:00Z", "<null>"},
      // Alike fragments are all copied by the one run that finds them.
      {"thread", "20", "2", "20", "twin", "<null>", "<null>", "fragment", "2026-01-03T00:00:00Z",
       "<null>"},
      {"thread", "20", "2", "20", "twin", "other note", "<null>", "fragment",
       "2026-01-03T00:00:00Z", "<null>"},
  };
  EXPECT_EQ(query(connect(), kAnnotations), expected);

  // With an empty ledger every migration runs again; the backfill finds its copies and adds none.
  exec(connect(), "DELETE FROM schema_migrations");
  init();
  auto db = connect();
  EXPECT_EQ(query(db, kAnnotations), expected);
  EXPECT_EQ(query(db, "SELECT count(*) FROM schema_migrations")[0][0], "24");
}

TEST_F(CapsuleDb, EveryTableButAnEmptyLedgerAddsOnlyLedgerRows) {
  init(DbFile::create_if_missing);
  // Keeps the stored SQL text of each table, index and trigger. An ALTER or a rebuilt table would
  // change that text even if the names stayed the same.
  auto schema_before = query(connect(), "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  exec(connect(), "DELETE FROM schema_migrations");
  // All migrations now run over a schema that already has their tables, columns, indexes and
  // triggers, so each must accept finding its own work done and still record its id.
  init();
  auto db = connect();
  EXPECT_EQ(query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema_before);
  EXPECT_EQ(column(query(db, "SELECT id FROM schema_migrations ORDER BY rowid")), kMigrationIds);
}

}  // namespace
}  // namespace qm
