/*
 * Checks how a capsule name becomes files on disk, and how those files are created, opened and
 * refused. The first tests call the path and status functions directly; the Capsules fixture then
 * runs create_capsule and open_capsule on real files in a temporary directory, with one
 * ManagedState carried through each test. A successful command replaces state_.capsule, so the
 * order of calls decides which capsule is open at the next check. Failures are judged by their
 * error text and, in several tests, by the files or state they must leave as they were.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <regex>

#include "capsule/capsule_commands.h"
#include "capsule/capsule_paths.h"
#include "capsule/capsule_records.h"
#include "knowledge/index_files.h"
#include "platform/hashing.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The same text is expected from capsule_file_name itself and from both commands, so a bad name
// reads alike at either level.
constexpr std::string_view kRule = "Capsule path must be a filename inside the app data directory";

TEST(CapsulePathRule, OneNormalNameOnly) {
  struct Case {
    std::string logical;
    std::string name;  // empty: refused
  };
  // Trailing slashes and a trailing dot component drop away, but a leading "./" is refused.
  // Backslashes are refused although Linux allows them in names. A colon counts as a drive mark
  // after a single leading letter: "C:x.db" is refused while "ab:c.db" passes. The NUL case needs
  // the explicit length 6, since a plain literal would end at the NUL and become the acceptable
  // name "a".
  const std::vector<Case> cases = {
      {"research.db", "research.db"},
      {" research.db", " research.db"},  // no trimming
      {"a.db/", "a.db"},
      {"a.db//.", "a.db"},
      {"ab:c.db", "ab:c.db"},
      {"", ""},
      {"a/b.db", ""},
      {"a\\b.db", ""},
      {"..\\x.db", ""},
      {"C:x.db", ""},
      {"c:", ""},
      {"\\x.db", ""},
      {"/x.db", ""},
      {"//server/share/x.db", ""},
      {".", ""},
      {"..", ""},
      {"./a.db", ""},
      {"a.db/..", ""},
      {"//", ""},
      {std::string("a\0b.db", 6), ""},
  };
  for (const auto& c : cases) {
    auto name = capsule_file_name(c.logical);
    if (c.name.empty()) {
      ASSERT_FALSE(name) << c.logical;
      EXPECT_EQ(name.error(), kRule) << c.logical;
    } else {
      ASSERT_TRUE(name) << c.logical;
      EXPECT_EQ(*name, c.name) << c.logical;
    }
  }
}

TEST(CapsulePaths, SidecarsReplaceTheExtension) {
  struct Case {
    std::string db, meta, index, media;
  };
  // Only the last extension is replaced, so "my.notes.db" keeps "my.notes". A leading dot starts a
  // name rather than an extension, which is why ".db" gains a suffix instead of losing its text.
  // "research.db" and "research" end up with the same sidecars; create_capsule has to guard
  // against such sharing.
  for (const auto& c :
       std::vector<Case>{{"research.db", "research.meta.json", "research.idx", "research.assets"},
                         {"research", "research.meta.json", "research.idx", "research.assets"},
                         {"my.notes.db", "my.notes.meta.json", "my.notes.idx", "my.notes.assets"},
                         {".db", ".db.meta.json", ".db.idx", ".db.assets"},
                         {"a.", "a.meta.json", "a.idx", "a.assets"}}) {
    const fs::path db = fs::path("/data") / c.db;
    EXPECT_EQ(capsule_meta_path(db), fs::path("/data") / c.meta);
    EXPECT_EQ(capsule_index_path(db), fs::path("/data") / c.index);
    EXPECT_EQ(capsule_media_path(db), fs::path("/data") / c.media);
    // Opening a capsule sweeps the folder a killed index build leaves under this name.
    EXPECT_EQ(capsule_index_building_path(db), index_files::build_dir(db));
  }
}

TEST(CapsulePaths, ResolveCreatesTheDataDirectory) {
  testing::TempDir root;
  const AppHandle app{root / "nested/app"};
  auto path = resolve_capsule_path(app, "research.db");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, root / "nested/app/research.db");
  EXPECT_TRUE(fs::is_directory(root / "nested/app"));

  // A default AppHandle carries no data directory, so resolving stops before anything is created.
  auto unnamed = resolve_capsule_path(AppHandle{}, "research.db");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "Failed to resolve app data directory: unknown path");

  // A regular file stands where a parent directory is needed, so creating the directory fails with
  // ENOTDIR, number 20 on Linux, and that system text is passed on without a prefix.
  write_file(root / "plain-file", "x");
  auto blocked = resolve_capsule_path(AppHandle{root / "plain-file/app"}, "research.db");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(CapsuleStatusRecord, WritesEveryKeyAndReplacesUndecodableBytes) {
  EXPECT_EQ(write_json(capsule_status({})), R"({"is_open":false,"path":null,"opened_at":null})");
  // The two bad bytes FF and FE each become their own U+FFFD, written as EF BF BD, so the JSON
  // stays valid UTF-8. No connection is given here, yet is_open is true: having a path is enough.
  CapsuleRuntimeState state{"/data/\xFF\xFEx.db", "2026-02-23T09:14:03.120Z"};
  EXPECT_EQ(write_json(capsule_status(state)),
            "{\"is_open\":true,\"path\":\"/data/\xEF\xBF\xBD\xEF\xBF\xBDx.db\","
            "\"opened_at\":\"2026-02-23T09:14:03.120Z\"}");
}

// ---- create and open against real files ---------------------------------------------------------

class Capsules : public ::testing::Test {
 protected:
  // Not created by the fixture: the first command that gets past its checks makes it, and tests
  // that place files there beforehand create it themselves.
  fs::path data() const { return dir_ / "app"; }
  AppHandle app() const { return AppHandle{data()}; }

  // Uses EXPECT because ASSERT cannot return from a function that yields a value. On failure the
  // caller gets an empty status, and the test runs on with the failure recorded.
  CapsuleStatus create(const std::string& name, const std::string& passphrase = "pw") {
    auto status = create_capsule(app(), state_, name, passphrase);
    EXPECT_TRUE(status) << status.error();
    return status ? *status : CapsuleStatus{};
  }

  std::string open_error(const std::string& name, const std::string& passphrase) {
    auto status = open_capsule(app(), state_, name, passphrase);
    EXPECT_FALSE(status) << name;
    return status ? std::string() : status.error();
  }

  // Rewrites a meta file field by field.
  void write_meta(const std::string& name, const std::string& text) {
    write_file(capsule_meta_path(data() / name), text);
  }

  // Members are destroyed in reverse order, so state_ lets go of its database connection before
  // the directory object goes. Keep dir_ declared first.
  testing::TempDir dir_;
  ManagedState state_;
};

TEST_F(Capsules, CreateMakesDatabaseAndMetaFileAndOpensIt) {
  const CapsuleStatus status = create("research.db", "correct horse");
  EXPECT_TRUE(status.is_open);
  EXPECT_EQ(status.path, (data() / "research.db").string());
  ASSERT_TRUE(status.opened_at);
  EXPECT_TRUE(fs::is_regular_file(data() / "research.db"));

  const std::string meta = read_file(data() / "research.meta.json");
  // Group 1 is the optional fraction of the time, so the salt is group 2 and the hash group 3. The
  // salt is 16 bytes as 32 lower-case digits, the hash 32 bytes as 64. The pattern ends at the
  // brace: the file has no final newline.
  const std::regex form(
      "\\{\n  \"created_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z\",\n"
      "  \"salt_hex\": \"([0-9a-f]{32})\",\n  \"pass_hash_hex\": \"([0-9a-f]{64})\"\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(meta, m, form)) << meta;
  auto salt = decode_hex(m[2].str());
  ASSERT_TRUE(salt);
  EXPECT_EQ(m[3].str(), hash_passphrase("correct horse", *salt));
  // Spells out the hash independently of hash_passphrase: SHA-256 over the decoded salt bytes, not
  // their hex text, followed by the passphrase. Changing either part or their order would lock
  // existing capsules.
  EXPECT_EQ(m[3].str(), sha256_hex(std::string(salt->begin(), salt->end()) + "correct horse"));
  auto parsed = read_capsule_meta_file_json(meta);
  ASSERT_TRUE(parsed);
  EXPECT_LE(format_rfc3339_z(parsed->created_at), *status.opened_at);

  // The status returned by create and the one read back later must agree, which shows that create
  // stored the new capsule in the state.
  auto again = get_capsule_status(state_);
  ASSERT_TRUE(again);
  EXPECT_EQ(write_json(*again), write_json(status));
  EXPECT_EQ(active_capsule_path(state_).value(), *status.path);
}

std::string pragma_of(const sql::Connection& db, const std::string& name) {
  auto st = db.prepare("SELECT CAST(" + name + " AS TEXT) FROM pragma_" + name + "()");
  EXPECT_TRUE(st) << st.error();
  if (!st) return {};
  auto value =
      sql::query_single_row(*st, {}, [](sqlite3_stmt* row) { return sql::column_text(row, 0); });
  EXPECT_TRUE(value) << value.error();
  return value ? *value : std::string();
}

// Each commit of the commands waits for the disk: the log is synced in full, whichever way the
// capsule was opened and whatever the library's default.
TEST_F(Capsules, CommandsCommitThroughTheLogWithFullSyncs) {
  create("made.db");
  const auto expect_logged = [&](const char* how) {
    EXPECT_EQ(pragma_of(*state_.capsule.db, "journal_mode"), "wal") << how;
    EXPECT_EQ(pragma_of(*state_.capsule.db, "synchronous"), "2") << how;  // FULL
  };
  expect_logged("created");
  // Opening another capsule in between makes the next open use a new connection. That matters
  // because SQLite keeps WAL mode in the database file but synchronous per connection, so the open
  // path must set the latter again.
  create("other.db");
  ASSERT_TRUE(open_capsule(app(), state_, "made.db", "pw"));
  expect_logged("opened again");
}

TEST_F(Capsules, SaltIsDrawnAnewForEveryCapsule) {
  // Both capsules take the fixture's default passphrase, so differing hashes can come only from
  // differing salts.
  create("a.db");
  create("b.db");
  auto a = read_capsule_meta_file_json(read_file(data() / "a.meta.json"));
  auto b = read_capsule_meta_file_json(read_file(data() / "b.meta.json"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt_hex, b->salt_hex);
  EXPECT_NE(a->pass_hash_hex, b->pass_hash_hex);
}

TEST_F(Capsules, EmptyPassphraseIsRefusedBeforeThePath) {
  // Both commands share one signature and the same first two checks. The first call breaks both
  // rules at once, and the passphrase message must win.
  for (auto command : {create_capsule, open_capsule}) {
    auto status = command(app(), state_, "../not/a/name", "");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Passphrase must not be empty");
    auto bad_path = command(app(), state_, "a/b.db", "pw");
    ASSERT_FALSE(bad_path);
    EXPECT_EQ(bad_path.error(), kRule);
  }
  // Both refusals come before the path is resolved, so not even the data directory has been
  // created.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Capsules, PassphraseIsUsedExactlyAsGiven) {
  // Three blanks are a valid passphrase, as only a zero-length one is refused. Nothing is trimmed,
  // so " pw" and "pw" hash differently.
  create("blank.db", "   ");
  EXPECT_TRUE(open_capsule(app(), state_, "blank.db", "   "));
  EXPECT_EQ(open_error("blank.db", ""), "Passphrase must not be empty");

  create("lead.db", " pw");
  EXPECT_EQ(open_error("lead.db", "pw"), "Incorrect passphrase");
  EXPECT_TRUE(open_capsule(app(), state_, "lead.db", " pw"));
}

TEST_F(Capsules, NameWhoseFilesAlreadyExistIsRefused) {
  create("notes.db");
  // Each entry blocks a name in its own way: a directory in place of the database, an index
  // folder, a media folder, and a meta file with no database beside it.
  fs::create_directories(data() / "folder.db");
  fs::create_directories(data() / "indexed.idx");
  fs::create_directories(data() / "media.assets");
  write_file(data() / "loose.meta.json", "{}");
  const std::string notes_meta = read_file(data() / "notes.meta.json");

  // notes.sqlite would take over the meta file of notes.db.
  for (const std::string name :
       {"notes.db", "notes.sqlite", "folder.db", "indexed.db", "media.db", "loose.db"}) {
    auto status = create_capsule(app(), state_, name, "other");
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error(), "Capsule file already exists") << name;
  }
  EXPECT_EQ(read_file(data() / "notes.meta.json"), notes_meta);
  EXPECT_FALSE(fs::exists(data() / "notes.sqlite"));
  // The refused attempts used the passphrase "other"; opening with "pw" shows that none of them
  // rewrote the stored hash.
  EXPECT_TRUE(open_capsule(app(), state_, "notes.db", "pw"));
}

TEST_F(Capsules, OpenFailuresInTheOrderTheyAreTested) {
  // A directory passes the existence check, so the open goes on to look for folder.meta.json and
  // fails there. The sequence pinned by this test is existence, meta read, meta parse, salt
  // decode, then passphrase.
  fs::create_directories(data() / "folder.db");
  EXPECT_EQ(open_error("missing.db", "pw"), "Capsule file does not exist");
  EXPECT_EQ(open_error("folder.db", "pw"), "meta read: No such file or directory (os error 2)");

  create("x.db", "pw");
  const std::string good = read_file(capsule_meta_path(data() / "x.db"));
  auto meta = read_capsule_meta_file_json(good);
  ASSERT_TRUE(meta);
  std::string created = "\"";  // appended: GCC 12 at -O3 misreads `"\"" + std::string`
  created += format_rfc3339_z(meta->created_at);
  created += '"';
  // Keeps created_at valid, so that a case can fail only through the salt or hash it was given.
  const auto with = [&](const std::string& salt, const std::string& hash) {
    return "{\"created_at\": " + created + ", \"salt_hex\": \"" + salt +
           "\", \"pass_hash_hex\": \"" + hash + "\"}";
  };
  // Case matters for one field and not for the other: the salt is decoded to bytes, so upper-case
  // digits give the same salt, while the stored hash is compared as text and must be lower case.
  std::string upper_hash = meta->pass_hash_hex;
  std::string upper_salt = meta->salt_hex;
  for (auto& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& c : upper_salt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string meta_text;
    std::string error;  // prefix of the error, or empty when the open succeeds
  };
  const std::vector<Case> cases = {
      {"\xFF\xFE", "meta read: stream did not contain valid UTF-8"},
      {"{\"salt_hex\": \"00\", \"pass_hash_hex\": \"00\"}",
       "meta parse: missing field `created_at` at line 1 column "},
      {"[" + created + ", \"00\"]",
       "meta parse: invalid length 2, expected struct CapsuleMeta with 3 elements at line 1"},
      {with("abc", meta->pass_hash_hex), "salt decode: Odd number of digits"},
      {with("0g", meta->pass_hash_hex), "salt decode: Invalid character 'g' at position 1"},
      {with(meta->salt_hex, upper_hash), "Incorrect passphrase"},
      {with(meta->salt_hex, meta->pass_hash_hex.substr(1)), "Incorrect passphrase"},
      {with(upper_salt, meta->pass_hash_hex), ""},
      {"{\"created_at\": " + created + ", \"extra\": [1, 2], \"salt_hex\": \"" + meta->salt_hex +
           "\", \"pass_hash_hex\": \"" + meta->pass_hash_hex + "\"}",
       ""},
      {good, ""},
  };
  // Only the meta file changes between rounds; the database stays as created, so the same capsule
  // fails and opens again according to its meta text alone.
  for (const auto& c : cases) {
    write_meta("x.db", c.meta_text);
    auto status = open_capsule(app(), state_, "x.db", "pw");
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.meta_text << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.meta_text;
      EXPECT_EQ(status.error().substr(0, c.error.size()), c.error) << status.error();
    }
  }
}

TEST_F(Capsules, FailedOpenLeavesThePreviousCapsuleOpen) {
  create("first.db", "one");
  const CapsuleRuntimeState before = state_.capsule;
  create("second.db", "two");
  ASSERT_TRUE(open_capsule(app(), state_, "first.db", "one"));
  // By now three commands have replaced the state in turn. This copy is the reference: a refused
  // open must change neither the path nor the opening time.
  const CapsuleRuntimeState reopened = state_.capsule;
  EXPECT_EQ(reopened.db_path, before.db_path);

  EXPECT_EQ(open_error("second.db", "wrong"), "Incorrect passphrase");
  EXPECT_EQ(state_.capsule.db_path, reopened.db_path);
  EXPECT_EQ(state_.capsule.opened_at, reopened.opened_at);

  // A database that no longer reads fails at the schema step, after the passphrase check.
  write_file(data() / "second.db", "not a database at all, not a database at all");
  // The meta file of second.db is intact, so "two" passes the passphrase check and the failure
  // comes from SQLite. The state must therefore be replaced after the schema step, not before.
  EXPECT_EQ(open_error("second.db", "two"), "file is not a database");
  EXPECT_EQ(state_.capsule.opened_at, reopened.opened_at);
}

TEST_F(Capsules, CreatingASecondCapsuleLeavesTheFirstUntouched) {
  create("first.db");
  const std::string db = read_file(data() / "first.db");
  const std::string meta = read_file(data() / "first.meta.json");
  const CapsuleStatus second = create("second.db");
  EXPECT_EQ(state_.capsule.db_path, (data() / "second.db").string());
  EXPECT_EQ(second.path, state_.capsule.db_path);
  EXPECT_EQ(read_file(data() / "first.db"), db);
  EXPECT_EQ(read_file(data() / "first.meta.json"), meta);
}

TEST_F(Capsules, CreateThatFailsInTheSchemaLeavesNoDatabaseBehind) {
  ASSERT_TRUE(fs::create_directories(data()));
  // Let the database file grow to a few pages only, so the schema work fails part-way.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that SQLite can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 16 KiB is four pages at SQLite's default page size of 4096 bytes. Only the soft limit is
  // lowered, because a lowered hard limit could not be raised again without privilege.
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto status = create_capsule(app(), state_, "big.db", "pw");
  // Restored before the first assertion: the limit and the signal handling belong to the whole
  // process, and a failing ASSERT leaves the function at once.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().empty());
  // Whichever journal mode was in force at the failure, its side file must go too, and no meta
  // file may remain, since create refuses a name with leftovers.
  for (const char* name : {"big.db", "big.db-journal", "big.db-wal", "big.meta.json"}) {
    EXPECT_FALSE(fs::exists(data() / name)) << name;
  }
  EXPECT_FALSE(state_.capsule.db_path);
  // The name is free again.
  EXPECT_TRUE(create_capsule(app(), state_, "big.db", "pw"));
}

TEST_F(Capsules, StatusBeforeAnyOpen) {
  // Having no capsule open is a normal answer for the status, but an error for a caller that needs
  // the path.
  auto status = get_capsule_status(state_);
  ASSERT_TRUE(status);
  EXPECT_EQ(write_json(*status), R"({"is_open":false,"path":null,"opened_at":null})");
  auto path = active_capsule_path(state_);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "No open capsule");
}

TEST_F(Capsules, PoisonedStateRefusesEveryAccessAndChangesNothing) {
  create("kept.db");
  const CapsuleRuntimeState before = state_.capsule;
  // Sets by hand the flag that makes the state unusable. Each of the four calls must report it
  // before touching disk or state, even the ones that only read.
  state_.poisoned = true;
  std::vector<std::string> errors = {
      create_capsule(app(), state_, "new.db", "pw").error(),
      open_capsule(app(), state_, "kept.db", "pw").error(),
      get_capsule_status(state_).error(),
      active_capsule_path(state_).error(),
  };
  for (const auto& error : errors) EXPECT_EQ(error, "Capsule state poisoned");
  EXPECT_FALSE(fs::exists(data() / "new.db"));
  EXPECT_EQ(state_.capsule.db_path, before.db_path);
  EXPECT_EQ(state_.capsule.opened_at, before.opened_at);
}

}  // namespace
}  // namespace qm
