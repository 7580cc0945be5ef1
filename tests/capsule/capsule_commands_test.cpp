// The capsule and capsule-registry commands through the dispatcher, on real files in a fresh
// application data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/command_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// A resolved call's answer as the page receives it.
json answer_of(const CommandReply& reply) {
  // An EXPECT does not stop the test, so a refused call yields a null value here instead of
  // parsing an error text as JSON.
  EXPECT_TRUE(reply.ok) << reply.text;
  if (!reply.ok) return json();
  // Compact: no blank or line break outside string values.
  EXPECT_EQ(reply.text, nlohmann::ordered_json::parse(reply.text).dump());
  return json::parse(reply.text);
}

// Returns the text even when the call succeeded, so the caller's comparison then fails as well and
// shows the unexpected answer.
std::string rejection_of(const CommandReply& reply) {
  EXPECT_FALSE(reply.ok) << reply.text;
  return reply.text;
}

// Walks two capsules through creation, refused calls and switching. The steps build on each other:
// `created` is the reference for the later checks that a refusal changed nothing.
TEST(CapsuleCommands, CreateOpenAndStatus) {
  CommandFixture fx;
  const std::string a_path = (fx.data_dir() / "a.db").string();
  const std::string b_path = (fx.data_dir() / "b.db").string();

  EXPECT_EQ(answer_of(fx.call("get_capsule_status")),
            json::parse(R"({"is_open":false,"path":null,"opened_at":null})"));

  // A missing passphrase is a reading error, before any file is looked at.
  EXPECT_EQ(rejection_of(fx.call("create_capsule", {{"path", "a.db"}})),
            "invalid args `passphrase` for command `create_capsule`: command create_capsule "
            "missing required key passphrase");
  EXPECT_FALSE(std::filesystem::exists(a_path));
  // No a.db exists yet, but the answer is about the passphrase: the empty value is refused before
  // the missing file is reported.
  EXPECT_EQ(rejection_of(fx.call("open_capsule", {{"path", "a.db"}, {"passphrase", ""}})),
            "Passphrase must not be empty");

  const json created =
      answer_of(fx.call("create_capsule", {{"path", "a.db"}, {"passphrase", "pw-a"}}));
  EXPECT_EQ(created["is_open"], true);
  // The caller passes a bare file name; the answer carries the full path inside the data folder.
  EXPECT_EQ(created["path"], a_path);
  ASSERT_TRUE(created["opened_at"].is_string());
  EXPECT_TRUE(created["opened_at"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE(std::filesystem::exists(a_path));
  // Comparing the whole object also covers `opened_at`: asking for the status must repeat the
  // stored opening time, not make a new one.
  EXPECT_EQ(answer_of(fx.call("get_capsule_status")), created);

  // Even the right passphrase does not turn creation into opening: an existing file is refused.
  EXPECT_EQ(rejection_of(fx.call("create_capsule", {{"path", "a.db"}, {"passphrase", "pw-a"}})),
            "Capsule file already exists");
  EXPECT_EQ(rejection_of(fx.call("create_capsule", {{"path", "../a.db"}, {"passphrase", "x"}})),
            "Capsule path must be a filename inside the app data directory");

  // A failed open leaves the capsule that was open open, with its opening time.
  EXPECT_EQ(rejection_of(fx.call("open_capsule", {{"path", "a.db"}, {"passphrase", "wrong"}})),
            "Incorrect passphrase");
  EXPECT_EQ(rejection_of(fx.call("open_capsule", {{"path", "none.db"}, {"passphrase", "x"}})),
            "Capsule file does not exist");
  EXPECT_EQ(answer_of(fx.call("get_capsule_status")), created);

  // Creating a capsule while another is open switches to the new one; no closing call comes
  // between.
  const json b = answer_of(fx.call("create_capsule", {{"path", "b.db"}, {"passphrase", "pw-b"}}));
  EXPECT_EQ(b["path"], b_path);
  EXPECT_EQ(answer_of(fx.call("get_capsule_status"))["path"], b_path);

  // The passphrase of the capsule now open does not carry over to another file.
  EXPECT_EQ(rejection_of(fx.call("open_capsule", {{"path", "a.db"}, {"passphrase", "pw-b"}})),
            "Incorrect passphrase");
  const json reopened =
      answer_of(fx.call("open_capsule", {{"path", "a.db"}, {"passphrase", "pw-a"}}));
  EXPECT_EQ(reopened["path"], a_path);
  // Compared with the new answer, not with `created`, whose time belongs to the first opening.
  EXPECT_EQ(answer_of(fx.call("get_capsule_status")), reopened);
}

// Sets the flag by hand and checks which commands heed it: the three capsule commands refuse,
// while the registry still answers.
TEST(CapsuleCommands, PoisonedStateRefusesTheCapsuleCommandsOnly) {
  CommandFixture fx;
  fx.state().poisoned = true;
  EXPECT_EQ(rejection_of(fx.call("get_capsule_status")), "Capsule state poisoned");
  EXPECT_EQ(rejection_of(fx.call("create_capsule", {{"path", "a.db"}, {"passphrase", "p"}})),
            "Capsule state poisoned");
  // The file does not exist, so this text also shows that the flag is tested before the file is
  // looked for.
  EXPECT_EQ(rejection_of(fx.call("open_capsule", {{"path", "a.db"}, {"passphrase", "p"}})),
            "Capsule state poisoned");
  EXPECT_FALSE(std::filesystem::exists(fx.data_dir() / "a.db"));
  // Arguments are still read first.
  EXPECT_EQ(rejection_of(fx.call("open_capsule", {{"path", "a.db"}})),
            "invalid args `passphrase` for command `open_capsule`: command open_capsule missing "
            "required key passphrase");
  EXPECT_TRUE(answer_of(fx.call("get_capsule_registry"))["capsules"].empty());
}

// Follows one registry through its whole life. Order matters: the second entry becomes active when
// added, and must lose that place to the first before it can be deleted near the end.
TEST(CapsuleCommands, RegistryListRenameActivateDelete) {
  CommandFixture fx;
  const auto registry_file = fx.data_dir() / "config" / "capsules.json";

  const json empty = answer_of(fx.call("get_capsule_registry"));
  EXPECT_EQ(empty["capsules"], json::array());
  EXPECT_TRUE(empty["active_capsule_id"].is_null());
  // Registry times end in an explicit offset, unlike the capsule's `opened_at`, which ends in "Z".
  EXPECT_TRUE(empty["last_updated_at"].get<std::string>().ends_with("+00:00"));
  // The file must be on disk after a mere read, before an entry has been added.
  EXPECT_TRUE(std::filesystem::exists(registry_file));

  // Registry entries need no capsule file; description and color absent or null are none.
  const json one =
      answer_of(fx.call("create_capsule_entry",
                        {{"name", "  Research "}, {"path", "research.db"}, {"color", nullptr}}));
  ASSERT_EQ(one["capsules"].size(), 1u);
  const json first = one["capsules"][0];
  // The blanks around the name passed in are trimmed before it is stored.
  EXPECT_EQ(first["name"], "Research");
  EXPECT_EQ(first["path"], "research.db");
  EXPECT_TRUE(first["description"].is_null());
  EXPECT_TRUE(first["color"].is_null());
  // The first entry becomes both default and active. Adding the second below moves only the active
  // mark; the default stays where it was.
  EXPECT_EQ(first["is_default"], true);
  EXPECT_EQ(one["active_capsule_id"], first["id"]);

  const json two = answer_of(
      fx.call("create_capsule_entry",
              {{"name", "Notes"}, {"path", "notes.db"}, {"description", ""}, {"color", ""}}));
  ASSERT_EQ(two["capsules"].size(), 2u);
  const json second = two["capsules"][1];
  // An empty string is kept as given and is not turned into null, unlike the absent and null
  // values above.
  EXPECT_EQ(second["description"], "");
  EXPECT_EQ(second["color"], "");
  EXPECT_EQ(second["is_default"], false);
  EXPECT_EQ(two["active_capsule_id"], second["id"]);

  // The name is new here, so the path alone decides that the entry is a duplicate.
  EXPECT_EQ(
      rejection_of(fx.call("create_capsule_entry", {{"name", "Again"}, {"path", "notes.db"}})),
      "A capsule with this logical path is already registered");
  // A name of blanks only is treated like a missing one.
  EXPECT_EQ(rejection_of(fx.call("create_capsule_entry", {{"name", " "}, {"path", "x.db"}})),
            "Capsule name and logical path are required");

  const std::string first_id = first["id"];
  const std::string second_id = second["id"];
  const json renamed =
      answer_of(fx.call("rename_capsule_entry", {{"capsuleId", first_id}, {"newName", "Lab"}}));
  // Renaming keeps the entry at its position in the list.
  EXPECT_EQ(renamed["capsules"][0]["name"], "Lab");
  EXPECT_EQ(
      rejection_of(fx.call("rename_capsule_entry", {{"capsuleId", first_id}, {"newName", "  "}})),
      "Capsule name must not be empty");
  EXPECT_EQ(
      rejection_of(fx.call("rename_capsule_entry", {{"capsuleId", "nope"}, {"newName", "X"}})),
      "Capsule not found");

  const json activated = answer_of(fx.call("set_active_capsule_entry", {{"capsuleId", first_id}}));
  EXPECT_EQ(activated["active_capsule_id"], first_id);
  EXPECT_EQ(rejection_of(fx.call("set_active_capsule_entry", {{"capsuleId", "nope"}})),
            "Capsule not found");

  // The active entry is protected whatever deleteFile says.
  EXPECT_EQ(rejection_of(
                fx.call("delete_capsule_entry", {{"capsuleId", first_id}, {"deleteFile", false}})),
            "Open another capsule before removing the active capsule");

  // Every answer is the file's content: a fresh load sees each change.
  const json reloaded = answer_of(fx.call("get_capsule_registry"));
  // Only the entries and the active id are compared; `last_updated_at` is left out.
  EXPECT_EQ(reloaded["capsules"], activated["capsules"]);
  EXPECT_EQ(reloaded["active_capsule_id"], first_id);

  // With deleteFile, the capsule's database and meta file go; without it, the file stays.
  answer_of(fx.call("create_capsule", {{"path", "notes.db"}, {"passphrase", "pw"}}));
  // Opens another capsule, so that notes.db is no longer the open one when its file is deleted
  // below.
  answer_of(fx.call("create_capsule", {{"path", "other.db"}, {"passphrase", "pw"}}));
  const auto notes_db = fx.data_dir() / "notes.db";
  const auto notes_meta = fx.data_dir() / "notes.meta.json";
  // Both files must exist first, or the checks for their absence after the deletion would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(notes_db));
  ASSERT_TRUE(std::filesystem::exists(notes_meta));
  const json deleted =
      answer_of(fx.call("delete_capsule_entry", {{"capsuleId", second_id}, {"deleteFile", true}}));
  ASSERT_EQ(deleted["capsules"].size(), 1u);
  EXPECT_EQ(deleted["capsules"][0]["id"], first_id);
  EXPECT_FALSE(std::filesystem::exists(notes_db));
  EXPECT_FALSE(std::filesystem::exists(notes_meta));
  // The id went with the first deletion, so a second one finds no entry, and the list still holds
  // one.
  EXPECT_EQ(rejection_of(
                fx.call("delete_capsule_entry", {{"capsuleId", second_id}, {"deleteFile", false}})),
            "Capsule not found");
  EXPECT_EQ(answer_of(fx.call("get_capsule_registry"))["capsules"].size(), 1u);
}

// The counterpart of the deletion above: here the entry goes, and the database it names must
// survive.
TEST(CapsuleCommands, DeletingAnEntryWithoutItsFileKeepsTheFile) {
  CommandFixture fx;
  answer_of(fx.call("create_capsule", {{"path", "kept.db"}, {"passphrase", "pw"}}));
  const json with_kept =
      answer_of(fx.call("create_capsule_entry", {{"name", "Kept"}, {"path", "kept.db"}}));
  // Adding a second entry makes it the active one. Without this step "Kept" would still be active
  // and its deletion refused.
  answer_of(fx.call("create_capsule_entry", {{"name", "Other"}, {"path", "other.db"}}));
  // `with_kept` was taken before the second entry was added, so index 0 is its only entry.
  const std::string kept_id = with_kept["capsules"][0]["id"];
  const json after =
      answer_of(fx.call("delete_capsule_entry", {{"capsuleId", kept_id}, {"deleteFile", false}}));
  EXPECT_EQ(after["capsules"].size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(fx.data_dir() / "kept.db"));
  // The open capsule stays open although its entry is gone.
  EXPECT_EQ(answer_of(fx.call("get_capsule_status"))["path"], (fx.data_dir() / "kept.db").string());
}

}  // namespace
}  // namespace qm
