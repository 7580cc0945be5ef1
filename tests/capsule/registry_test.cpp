/*
 * Checks the registry, the JSON file under the data directory that lists capsules and marks one as
 * active. Each command loads that file, and the changing ones save it again, so the tests compare
 * the returned registry with what is on disk. The active entry in the registry and the open
 * capsule in state_ are separate things; deletion consults both, and several tests set them apart
 * on purpose. Real capsule files are created only where a test deals with the deletion of files.
 */
#include <gtest/gtest.h>

#include <regex>

#include "capsule/capsule_commands.h"
#include "storage/db.h"
#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Registry stamps carry the offset +00:00, not the Z used in a capsule's meta file. The fraction
// is absent or has 3, 6 or 9 digits.
const std::regex kOffsetStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

class Registry : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "app"; }
  fs::path file() const { return data() / "config/capsules.json"; }
  // Built afresh for each call. The handle holds only the directory, so what carries over from one
  // registry command to the next is the file itself.
  AppHandle app() const { return AppHandle{data()}; }

  // Returns the registry as the command answered it, with the new entry last and active. A failure
  // is recorded and yields an empty registry, so a caller that indexes into capsules relies on
  // success.
  CapsuleRegistry add(const std::string& name, const std::string& path,
                      std::optional<std::string> description = std::nullopt,
                      std::optional<std::string> color = std::nullopt) {
    auto registry = create_capsule_entry(app(), name, path, description, color);
    EXPECT_TRUE(registry) << registry.error();
    return registry ? *registry : CapsuleRegistry{};
  }

  // Records a failure if the command unexpectedly succeeded, and then returns an empty text, which
  // matches none of the expected errors.
  std::string error_of(const Result<CapsuleRegistry>& result) {
    EXPECT_FALSE(result);
    return result ? std::string() : result.error();
  }

  testing::TempDir dir_;
  ManagedState state_;
};

TEST_F(Registry, FirstLoadWritesAnEmptyRegistry) {
  auto registry = get_capsule_registry(app());
  ASSERT_TRUE(registry) << registry.error();
  EXPECT_TRUE(registry->capsules.empty());
  EXPECT_FALSE(registry->active_capsule_id);
  EXPECT_TRUE(std::regex_match(registry->last_updated_at, kOffsetStamp))
      << registry->last_updated_at;
  EXPECT_EQ(read_file(file()),
            "{\n  \"capsules\": [],\n  \"active_capsule_id\": null,\n"
            "  \"last_updated_at\": \"" +
                registry->last_updated_at + "\"\n}");
  // Equality includes last_updated_at, so loading an existing registry must not stamp or rewrite
  // it.
  auto again = get_capsule_registry(app());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *registry);
}

TEST_F(Registry, EntriesAreCreatedActiveAndOnlyTheFirstIsDefault) {
  // Name and path are both trimmed here, unlike in capsule_file_name, which keeps blanks; the path
  // rule therefore sees "research.db".
  const CapsuleRegistry one = add("  Research ", " research.db\t", "about", "#2563eb");
  ASSERT_EQ(one.capsules.size(), 1u);
  const CapsuleMeta& first = one.capsules[0];
  // The form of a random UUID, version 4: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                    "[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(first.name, "Research");
  EXPECT_EQ(first.path, "research.db");
  EXPECT_EQ(first.created_at, first.last_opened_at);
  EXPECT_TRUE(std::regex_match(first.created_at, kOffsetStamp));
  EXPECT_EQ(first.description, "about");
  EXPECT_EQ(first.color, "#2563eb");
  EXPECT_EQ(first.is_default, true);
  EXPECT_EQ(one.active_capsule_id, first.id);

  const CapsuleRegistry two = add("Work", "work.db", "", "");
  ASSERT_EQ(two.capsules.size(), 2u);
  // Adding a second entry moves the active mark but leaves the first entry untouched, including
  // its default flag and opening time.
  EXPECT_EQ(two.capsules[0], first);
  EXPECT_EQ(two.capsules[1].is_default, false);
  EXPECT_EQ(two.capsules[1].description, "");  // an empty text stays an empty text
  EXPECT_EQ(two.active_capsule_id, two.capsules[1].id);
  EXPECT_FALSE(fs::exists(data() / "work.db"));  // no capsule file is needed or made

  auto stored = get_capsule_registry(app());
  ASSERT_TRUE(stored);
  // Only the entries are compared, because the save gives the file a newer update stamp than the
  // one in the returned registry.
  EXPECT_EQ(stored->capsules, two.capsules);
}

TEST_F(Registry, CreateEntryRefusals) {
  add("Notes", "notes.db");
  struct Case {
    std::string name, path, error;
  };
  // White space is judged by Unicode, so the ideographic space U+3000 makes an empty path. The
  // last case shows trimming before the duplicate check: " notes.db " meets the existing
  // "notes.db".
  for (const auto& c : std::vector<Case>{
           {" \t", "x.db", "Capsule name and logical path are required"},
           {"X", "\u3000", "Capsule name and logical path are required"},
           {"X", "dir/x.db", "Capsule path must be a filename inside the app data directory"},
           {"X", "..", "Capsule path must be a filename inside the app data directory"},
           {"X", " notes.db ", "A capsule with this logical path is already registered"}}) {
    EXPECT_EQ(error_of(create_capsule_entry(app(), c.name, c.path, std::nullopt, std::nullopt)),
              c.error)
        << c.name << "|" << c.path;
  }
  // Paths compare byte for byte; names need not be unique.
  EXPECT_EQ(add("Notes", "Notes.db").capsules.size(), 2u);
}

TEST_F(Registry, ActivateAndRename) {
  const CapsuleRegistry two = add("A", "a.db");
  const std::string a = two.capsules[0].id;
  const std::string b = add("B", "b.db").capsules[1].id;

  auto loaded = get_capsule_registry(app());
  ASSERT_TRUE(loaded);
  auto active = set_active_capsule_entry(app(), a);
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->active_capsule_id, a);
  // Activation renews the opening time and leaves the creation time alone. Equality is allowed
  // because both stamps may fall on the same clock reading.
  EXPECT_GE(active->capsules[0].last_opened_at, two.capsules[0].last_opened_at);
  EXPECT_EQ(active->capsules[0].created_at, two.capsules[0].created_at);
  // The answer keeps the stamp it was loaded with; the file gets the time of the save.
  EXPECT_EQ(active->last_updated_at, loaded->last_updated_at);
  EXPECT_NE(get_capsule_registry(app())->last_updated_at, loaded->last_updated_at);

  // Renaming trims as well, and B may take the name A already has: entries are told apart by id,
  // and the path stays as it was.
  auto renamed = rename_capsule_entry(app(), b, "  A  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->capsules[1].name, "A");
  EXPECT_EQ(renamed->capsules[1].path, "b.db");

  EXPECT_EQ(error_of(rename_capsule_entry(app(), b, " ")), "Capsule name must not be empty");
  EXPECT_EQ(error_of(rename_capsule_entry(app(), "nope", "C")), "Capsule not found");
  EXPECT_EQ(error_of(set_active_capsule_entry(app(), "nope")), "Capsule not found");
}

TEST_F(Registry, DeleteRefusesTheActiveEntryAndUnknownIds) {
  const std::string active = add("A", "a.db").capsules[0].id;
  // The refusal does not depend on the file flag, and no capsule is open in state_ here: the
  // registry's own active mark is enough to block removal.
  for (bool delete_file : {false, true}) {
    EXPECT_EQ(error_of(delete_capsule_entry(app(), state_, active, delete_file)),
              "Open another capsule before removing the active capsule");
  }
  EXPECT_EQ(error_of(delete_capsule_entry(app(), state_, "nope", false)), "Capsule not found");
  EXPECT_EQ(get_capsule_registry(app())->capsules.size(), 1u);
}

TEST_F(Registry, DeleteWithFileRemovesDatabaseAndMetaButNotTheSidecarFolders) {
  ASSERT_TRUE(create_capsule(app(), state_, "old.db", "pw"));
  const std::string old_id = add("Old", "old.db").capsules[0].id;
  // Two things must move on before the old entry can go with its file: this call replaces the open
  // capsule, and the add below replaces the active entry.
  ASSERT_TRUE(create_capsule(app(), state_, "new.db", "pw"));
  add("New", "new.db");
  // Made after the capsules, since create_capsule refuses a name whose index or media folder
  // already exists.
  fs::create_directories(data() / "old.idx");
  fs::create_directories(data() / "old.assets");

  auto registry = delete_capsule_entry(app(), state_, old_id, true);
  ASSERT_TRUE(registry) << registry.error();
  ASSERT_EQ(registry->capsules.size(), 1u);
  EXPECT_EQ(registry->capsules[0].name, "New");
  EXPECT_FALSE(fs::exists(data() / "old.db"));
  EXPECT_FALSE(fs::exists(data() / "old.meta.json"));
  EXPECT_TRUE(fs::is_directory(data() / "old.idx"));
  EXPECT_TRUE(fs::is_directory(data() / "old.assets"));
  EXPECT_TRUE(fs::exists(data() / "new.db"));
}

// Returns -1 on failure, which no real count can equal. The table name becomes part of the SQL
// text, as a table cannot be a bound parameter.
std::int64_t count_rows(const sql::Connection& db, std::string_view table) {
  auto st = db.prepare("SELECT COUNT(*) FROM " + std::string(table));
  EXPECT_TRUE(st) << st.error();
  if (!st) return -1;
  auto count =
      sql::query_single_row(*st, {}, [](sqlite3_stmt* row) { return sql::column_i64(row, 0); });
  EXPECT_TRUE(count) << count.error();
  return count ? *count : -1;
}

// The memory API keeps its own connection on the capsule it serves, also once another capsule is
// open; the log that connection keeps alive must not become the log of a new file of that name.
TEST_F(Registry, DeleteWithFileLeavesNoLogForTheNextCapsuleOfThatName) {
  ASSERT_TRUE(create_capsule(app(), state_, "old.db", "pw"));
  const std::string old_id = add("Old", "old.db").capsules[0].id;
  // The row goes into the write-ahead log, which is what the deletion has to deal with.
  ASSERT_TRUE(state_.capsule.db->exec(
      "INSERT INTO projects (name, created_at) VALUES ('kept in the log', 'now')"));
  auto opened = open_capsule_db(data() / "old.db");
  ASSERT_TRUE(opened) << opened.error();
  // Held in an optional so the test can close this connection at a chosen moment. While it is open
  // SQLite keeps the log on disk, even after the state has moved to another capsule.
  std::optional<sql::Connection> reader(std::move(*opened));
  EXPECT_EQ(count_rows(*reader, "projects"), 1);
  ASSERT_TRUE(create_capsule(app(), state_, "other.db", "pw"));
  add("Other", "other.db");
  // Confirms the setup: without a surviving log the checks after the deletion would pass without
  // proving anything.
  ASSERT_TRUE(fs::exists(data() / "old.db-wal")) << "held open by the reader";

  ASSERT_TRUE(delete_capsule_entry(app(), state_, old_id, true));
  for (const char* name : {"old.db", "old.db-wal", "old.db-shm"}) {
    EXPECT_FALSE(fs::exists(data() / name)) << name;
  }

  // The name is reused while the reader still holds the deleted files, so old and new databases
  // exist side by side under one name.
  ASSERT_TRUE(create_capsule(app(), state_, "old.db", "pw"));
  ASSERT_TRUE(
      state_.capsule.db->exec("INSERT INTO projects (name, created_at) VALUES ('new', 'now')"));
  reader.reset();  // the old file's last connection goes
  auto fresh = open_capsule_db(data() / "old.db");
  ASSERT_TRUE(fresh) << fresh.error();
  // Exactly one row must be found. Two would mean that the old log had been replayed into the new
  // file, and none that the new row was lost when the old connection closed.
  EXPECT_EQ(count_rows(*fresh, "projects"), 1);
  auto check = fresh->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  auto verdict =
      sql::query_single_row(*check, {}, [](sqlite3_stmt* row) { return sql::column_text(row, 0); });
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(*verdict, "ok");
}

TEST_F(Registry, DeleteWithAMissingFileKeepsTheEntry) {
  const std::string gone = add("Gone", "gone.db").capsules[0].id;
  add("Other", "other.db");
  const std::string before = read_file(file());
  // No file was ever made for this entry. The file is deleted before the registry is saved, so the
  // failure leaves the registry byte for byte as it was, and the entry can still be removed
  // without its file.
  EXPECT_EQ(error_of(delete_capsule_entry(app(), state_, gone, true)),
            "delete capsule file: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(file()), before);

  auto without_file = delete_capsule_entry(app(), state_, gone, false);
  ASSERT_TRUE(without_file);
  EXPECT_EQ(without_file->capsules.size(), 1u);
}

TEST_F(Registry, NeverDeletesTheFileOfTheOpenCapsule) {
  ASSERT_TRUE(create_capsule(app(), state_, "open.db", "pw"));
  const std::string open_id = add("Open", "open.db").capsules[0].id;
  add("Active", "active.db");  // the registry's active entry is now another one

  // Here the open capsule blocks the deletion, not the active mark, and the message differs
  // accordingly. The check must come before any file is touched, as both files are still expected
  // afterwards.
  EXPECT_EQ(error_of(delete_capsule_entry(app(), state_, open_id, true)),
            "Open another capsule before deleting the file of the open capsule");
  EXPECT_TRUE(fs::exists(data() / "open.db"));
  EXPECT_TRUE(fs::exists(data() / "open.meta.json"));
  EXPECT_EQ(get_capsule_registry(app())->capsules.size(), 2u);

  // Removing only the entry is allowed, and the capsule stays open.
  auto entry_only = delete_capsule_entry(app(), state_, open_id, false);
  ASSERT_TRUE(entry_only) << entry_only.error();
  EXPECT_EQ(entry_only->capsules.size(), 1u);
  EXPECT_EQ(active_capsule_path(state_).value(), (data() / "open.db").string());
}

TEST_F(Registry, HandEditedFiles) {
  // No command has run yet, so the config folder must be made by hand before the file can be
  // written.
  fs::create_directories(file().parent_path());
  // An extra key per entry, an entry without is_default, an array-form entry, a bad path.
  write_file(file(), R"({"last_updated_at": "2026-01-01T00:00:00+00:00", "capsules": [
    {"id": "e1", "name": "One", "path": "one.db", "created_at": "c", "last_opened_at": "o",
     "is_default": true, "future": {"x": 1}},
    {"id": "e2", "name": "Two", "path": "two.db", "created_at": "c", "last_opened_at": "o"},
    ["e3", "Three", "../three.db", "c", "o", null, null, false]
  ], "active_capsule_id": "e1", "other": 1})");
  auto loaded = get_capsule_registry(app());
  ASSERT_TRUE(loaded) << loaded.error();
  // Loading does not apply the path rule: the entry with "../three.db" is listed like the others.
  ASSERT_EQ(loaded->capsules.size(), 3u);
  EXPECT_FALSE(loaded->capsules[1].is_default);

  // The stored path is checked again at deletion, so an edited registry cannot lead the command to
  // a file outside the data directory. The entry is not active, so that refusal does not get in
  // first.
  EXPECT_EQ(error_of(delete_capsule_entry(app(), state_, "e3", true)),
            "Refusing to delete an invalid capsule path");
  // The name stays the same, but a rename saves regardless, which is a simple way to get the whole
  // registry rewritten. Unknown keys vanish, the missing flag becomes null and the array entry
  // becomes an object.
  ASSERT_TRUE(rename_capsule_entry(app(), "e2", "Two"));
  const std::string saved = read_file(file());
  EXPECT_EQ(saved.find("future"), std::string::npos);
  EXPECT_EQ(saved.find("other"), std::string::npos);
  EXPECT_NE(saved.find("      \"is_default\": null\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("    {\n      \"id\": \"e3\","), std::string::npos) << saved;
}

TEST_F(Registry, DamagedFileIsReportedByEveryCommandAndLeftAlone) {
  fs::create_directories(file().parent_path());
  struct Case {
    std::string text, error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"capsules": []})",
            "parse registry: missing field `last_updated_at` at line 1 column "},
           {R"({"capsules": {}, "last_updated_at": "x"})",
            "parse registry: invalid type: map, expected a sequence at line 1 column "},
           {"\xFF", "read registry: stream did not contain valid UTF-8"}}) {
    write_file(file(), c.text);
    // The reader's position is its own business; the text up to it is the registry's.
    const auto starts_with_error = [&](const Result<CapsuleRegistry>& result) {
      // error_of also records a failure if the command succeeded, so an empty result cannot slip
      // through unnoticed.
      return error_of(result).substr(0, c.error.size()) == c.error;
    };
    EXPECT_TRUE(starts_with_error(get_capsule_registry(app())));
    EXPECT_TRUE(
        starts_with_error(create_capsule_entry(app(), "A", "a.db", std::nullopt, std::nullopt)));
    // The id "x" exists nowhere, yet the damage is what gets reported: the registry is loaded
    // before any id is looked up.
    EXPECT_TRUE(starts_with_error(set_active_capsule_entry(app(), "x")));
    EXPECT_TRUE(starts_with_error(rename_capsule_entry(app(), "x", "y")));
    EXPECT_TRUE(starts_with_error(delete_capsule_entry(app(), state_, "x", true)));
    // A damaged registry must not be replaced by an empty one, as that would lose the list of
    // capsules. Only a missing file is created anew.
    EXPECT_EQ(read_file(file()), c.text);
  }
  // A removed file is created anew, empty.
  fs::remove(file());
  EXPECT_TRUE(get_capsule_registry(app()));
}

TEST_F(Registry, WritesLeaveNoTemporaryFiles) {
  add("A", "a.db");
  add("B", "b.db");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) {
    names.push_back(e.path().filename().string());
  }
  // Each add saves the registry, so any helper file a save might use must be gone by the time the
  // command returns.
  EXPECT_EQ(names, std::vector<std::string>{"capsules.json"});
}

TEST_F(Registry, ConfigFolderThatCannotBeMade) {
  fs::create_directories(data());
  // A regular file takes the folder's place, so creating the folder fails and the system's own
  // error text is returned.
  write_file(data() / "config", "a file where the folder should be");
  EXPECT_EQ(error_of(get_capsule_registry(app())), "Not a directory (os error 20)");
  EXPECT_EQ(error_of(get_capsule_registry(AppHandle{})),
            "Failed to resolve app data directory: unknown path");
}

}  // namespace
}  // namespace qm
