// The export bundle's four files against golden copies, the export folder rules and what a
// failed write leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/memory_export.h"
#include "memory/memory_proposals.h"
#include "memory/proposal_apply.h"
#include "memory/saved_memory_store.h"
#include "memory_fixture.h"

namespace qm {
namespace {

using testing::MemoryCapsule;
using testing::read_file;

// The copies sit in the source tree, so a run with QM_WRITE_GOLDEN set changes the sources in
// place.
const std::filesystem::path kGolden = std::filesystem::path(QM_SOURCE_DIR) / "tests/memory/golden";
// Tests pick files by their place here, so the order matters: 0 is the current truth and 3 the
// conflicts. The failed-write test also needs 0 to be written before 2, and 2 before 3.
constexpr const char* kFiles[] = {"quillnote-current-truth.md", "quillnote-memory-bundle.json",
                                  "quillnote-provenance.json", "quillnote-conflicts.json"};

// The export time differs on every run, so each copy of it gives way to a fixed word before the
// comparison. The search resumes at the replaced spot, which is fine because the placeholder holds
// no time. `exported_at` must not be empty: an empty text is found at every place and the loop
// would not end.
std::string with_placeholder(std::string text, const std::string& exported_at) {
  for (std::size_t at = text.find(exported_at); at != std::string::npos;
       at = text.find(exported_at, at)) {
    text.replace(at, exported_at.size(), "EXPORTED_AT");
  }
  return text;
}

// Saved memory of every kind the bundle shows, with fixed times.
void seed_bundle_capsule(const MemoryCapsule& capsule) {
  CreateSavedMemoryItemRequest tone{.type = "preference",
                                    .scope = "global",
                                    .key = "tone",
                                    .value = "Short answers",
                                    .confidence = 1.0,
                                    .tags = "style",
                                    .pinned = true};
  // A failed ASSERT here leaves this helper, not the test that called it. It also needs the helper
  // to return void.
  ASSERT_TRUE(create_saved_memory_item(capsule.db(), tone));
  CreateSavedMemoryItemRequest old_format{
      .type = "rule", .scope = "project", .scope_id = 3, .key = "format", .value = "Lists"};
  ASSERT_TRUE(create_saved_memory_item(capsule.db(), old_format));
  // The same key and scope are saved again with another value. This goes through the store, and
  // the test's conflict count of 1 shows that the pair is not left as a conflict. The quotes and
  // the line break make the files prove their escaping.
  old_format.value = "Tables, with \"quotes\" and\na line break";
  old_format.confidence = 0.75;
  ASSERT_TRUE(create_saved_memory_item(capsule.db(), old_format));
  // Two imported items that disagree: a conflict the policy never saw.
  capsule.seed_item({.key = "name", .value = "Ana \u00e9", .type = "heuristic"});
  capsule.seed_item({.key = "name", .value = "Anna", .type = "heuristic"});

  auto proposal = create_memory_proposal(
      capsule.db(), {"saved_memory", std::nullopt, "global",
                     R"({"memory_item":{"type":"commitment","scope":"global","key":"ship",)"
                     R"("value":"Friday"}})"});
  ASSERT_TRUE(proposal);
  ASSERT_TRUE(review_memory_proposal(capsule.db(), *proposal, {"accepted", "user", "fine"}));
  ASSERT_TRUE(apply_memory_proposal(capsule.db(), *proposal, {"user", std::nullopt}));
  // This second proposal stays unreviewed, so the bundle also holds one whose `reviewed_at` is
  // null.
  ASSERT_TRUE(create_memory_proposal(capsule.db(), {"summary", std::nullopt, "thread", "{}"}));

  // Each row's day comes from its id, so item 4 is created on 2026-03-04. The pattern has room for
  // one digit: a tenth item would give the malformed day 010.
  capsule.exec(
      "UPDATE saved_memory_items SET created_at = printf('2026-03-0%dT09:00:00.000Z', id), "
      "updated_at = printf('2026-03-0%dT10:00:00.000Z', id)");
  capsule.exec("UPDATE saved_memory_decisions SET created_at = '2026-03-09T00:00:00.000Z'");
  // The CASE keeps a null review time null; a plain assignment would make the pending proposal
  // look reviewed.
  capsule.exec(
      "UPDATE memory_proposals SET created_at = '2026-03-08T00:00:00.000Z', "
      "reviewed_at = CASE WHEN reviewed_at IS NULL THEN NULL ELSE '2026-03-08T01:00:00.000Z' END");
  // An apply action carries the earlier review time inside its JSON, so that copy has to be fixed
  // too. Otherwise the golden text would change with every run.
  capsule.exec(
      "UPDATE memory_proposal_actions SET created_at = '2026-03-08T02:00:00.000Z', "
      "data_json = CASE WHEN action = 'apply' THEN json_set(data_json, "
      "'$.previous_state.reviewed_at', '2026-03-08T01:00:00.000Z') ELSE data_json END");
}

TEST(MemoryExport, FourFilesMatchTheirGoldenCopies) {
  MemoryCapsule capsule;
  seed_bundle_capsule(capsule);
  // The folder is not created here; the export has to make it.
  const auto folder = capsule.dir() / "out";
  auto result = export_memory_bundle(capsule.open(),
                                     {.profile = std::nullopt, .export_dir = folder.string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile, "portable");
  EXPECT_EQ(result->export_dir, folder.string());
  EXPECT_EQ(result->current_truth_path, (folder / kFiles[0]).string());
  // Only the two imported `name` items count, as both are active with different values under one
  // key and scope.
  EXPECT_EQ(result->health.conflict_count, 1);
  // The export time ends in +00:00 while the seeded times end in Z, so the placeholder cannot
  // replace a seeded time by accident.
  EXPECT_TRUE(result->exported_at.ends_with("+00:00")) << result->exported_at;

  for (const char* name : kFiles) {
    const std::string written = with_placeholder(read_file(folder / name), result->exported_at);
    // With the variable set, the new text is stored first and then compared with itself, so such a
    // run accepts whatever the export wrote. Look through the changed copies before keeping them.
    if (std::getenv("QM_WRITE_GOLDEN") != nullptr) testing::write_file(kGolden / name, written);
    EXPECT_EQ(written, read_file(kGolden / name)) << name;
    EXPECT_EQ(written.back(), '\n') << name;
  }
  // Only the four files: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            4);
  // The last result is read without naming a capsule, and it must equal the returned one in every
  // compared field.
  auto last = read_last_export();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, *result);
}

TEST(MemoryExport, EmptyCapsule) {
  MemoryCapsule capsule;
  auto result =
      export_memory_bundle(capsule.open(), {.export_dir = (capsule.dir() / "e").string()});
  ASSERT_TRUE(result) << result.error();
  const std::string truth = read_file(result->current_truth_path);
  // With no items the heading stays and the next one follows after a blank line, while the
  // conflicts section says so in words.
  EXPECT_NE(truth.find("## Active Saved Memory\n\n## Conflicts\n"
                       "- No active saved-memory conflicts detected.\n"),
            std::string::npos);
  EXPECT_NE(read_file(result->memory_bundle_path).find("\"saved_memory\": []"), std::string::npos);
}

TEST(MemoryExport, DefaultFolderRules) {
  MemoryCapsule capsule;
  // The default folder lies beside the capsule's own file, so it moves with the capsule.
  const auto beside = std::filesystem::path(capsule.path()).parent_path() / "exports/quillmark";
  struct Case {
    std::optional<std::string> profile;
    std::optional<std::string> export_dir;
  };
  // A blank folder counts as absent (never the working directory); only the two exact dgx
  // profile words choose the lab folder.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"portable", ""}, {"DGX", "  "}, {"dgx_Direct", std::nullopt}};
  for (const auto& c : cases) {
    auto result = export_memory_bundle(capsule.open(), {c.profile, c.export_dir});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->export_dir, beside.string());
    // The profile comes back as it was sent, even when it is no known word: "DGX" stays "DGX"
    // although it picks the default folder.
    EXPECT_EQ(result->profile, c.profile.value_or("portable"));
    EXPECT_TRUE(std::filesystem::exists(beside / kFiles[3]));
  }
}

TEST(MemoryExport, FailedWriteKeepsEarlierFilesAndTheLastResult) {
  MemoryCapsule capsule;
  const auto folder = capsule.dir() / "out";
  auto first = export_memory_bundle(capsule.open(), {.export_dir = folder.string()});
  ASSERT_TRUE(first);
  const std::string old_conflicts = read_file(folder / kFiles[3]);
  std::filesystem::remove(folder / kFiles[2]);
  // A directory now holds the third file's name, so writing that file fails after the first has
  // been replaced.
  std::filesystem::create_directory(folder / kFiles[2]);

  // One new item tells the two exports apart: the first file says "Active memories: 1" only if the
  // second export wrote it.
  ASSERT_TRUE(create_saved_memory_item(
      capsule.db(), {.type = "rule", .scope = "global", .key = "k", .value = "v"}));
  auto second = export_memory_bundle(capsule.open(), {.export_dir = folder.string()});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("(os error "), std::string::npos) << second.error();
  EXPECT_NE(read_file(folder / kFiles[0]).find("- Active memories: 1"), std::string::npos);
  // The bundle is not replaced as a whole. After a failure the files before the failing one are
  // new and those after it are old.
  EXPECT_EQ(read_file(folder / kFiles[3]), old_conflicts);
  // Only a finished export replaces the last result, so callers still see the first one.
  EXPECT_EQ(read_last_export(), *first);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(MemoryExport, UnwritableFolderAnswersTheSystemText) {
  MemoryCapsule capsule;
  // A plain file stands where the path needs a folder, so the export folder cannot be made and the
  // system's own error has to reach the caller.
  testing::write_file(capsule.dir() / "file", "x");
  auto result = export_memory_bundle(capsule.open(),
                                     {.export_dir = (capsule.dir() / "file" / "sub").string()});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error 20)"), std::string::npos) << result.error();
}

TEST(MemoryExport, FoldersThatAreNoPlaceForTheBundleAreRefused) {
  MemoryCapsule capsule;
  const std::filesystem::path data = std::filesystem::path(capsule.path()).parent_path();
  std::filesystem::create_directories(data / "config");
  // The link gives the data directory a second name, which a comparison of path texts alone would
  // let through.
  std::filesystem::create_directory_symlink(data, capsule.dir() / "link-to-data");
  const std::string relative = "Export folder must be an absolute path";
  const std::string own = "Export folder must not be the app data directory or its config folder";
  struct Case {
    std::string export_dir;
    std::string refusal;  // empty: written
  };
  // Refusal looks at the place a path leads to: a trailing slash, a `..` step or a link does not
  // hide it. The last two cases set the limits. Folders below the data directory are allowed, and
  // `config-backup` shows that names are compared whole, not by their first letters.
  const Case cases[] = {
      {"exports", relative},
      {"./" + (capsule.dir() / "x").filename().string(), relative},
      {" " + (capsule.dir() / "x").string(), relative},  // used as sent: a leading blank is no root
      {data.string(), own},
      {data.string() + "/", own},
      {(data / "config").string(), own},
      {(data / "exports" / ".." / "config").string(), own},
      {(capsule.dir() / "link-to-data").string(), own},
      {(capsule.dir() / "link-to-data" / "config").string(), own},
      {(data / "exports" / "quillmark").string(), ""},
      {(data / "config-backup").string(), ""},
  };
  // Directory order is unspecified, so the names are sorted before two listings are compared.
  const auto data_names = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(data))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    const auto before = data_names();
    auto result = export_memory_bundle(capsule.open(), {.export_dir = c.export_dir});
    if (c.refusal.empty()) {
      ASSERT_TRUE(result) << c.export_dir << ": " << result.error();
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(c.export_dir) / kFiles[0]));
      continue;
    }
    ASSERT_FALSE(result) << c.export_dir;
    EXPECT_EQ(result.error(), c.refusal) << c.export_dir;
    // A refusal must come before any folder is made, so the data directory lists the same names as
    // before the call.
    EXPECT_EQ(data_names(), before) << c.export_dir;
    // A relative "exports" would land under the working directory, so that place is checked as
    // well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "exports" / kFiles[0]));
  }
}

TEST(MemoryExport, LeftoversOfAKilledExportAreSweptBeforeWriting) {
  MemoryCapsule capsule;
  const auto folder = capsule.dir() / "out";
  // This directory shares the prefix of the leftovers but must survive: the sweep takes files, not
  // folders.
  std::filesystem::create_directories(folder / ".qm-folder-we-never-make");
  for (const char* name : {".qm-0a1b2c3d4e5f", ".qm-ffeeddccbbaa"}) {
    testing::write_file(folder / name, "half a bundle file");
  }
  testing::write_file(folder / ".hidden-of-the-user", "kept");
  testing::write_file(folder / "notes.md", "kept");

  auto result = export_memory_bundle(capsule.open(), {.export_dir = folder.string()});
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Seven names remain, the three that were there and the four of the bundle. The sweep therefore
  // goes by the `.qm-` file names, not by the leading dot, and leaves other files alone.
  EXPECT_EQ(names, (std::vector<std::string>{
                       ".hidden-of-the-user", ".qm-folder-we-never-make", "notes.md",
                       "quillnote-conflicts.json", "quillnote-current-truth.md",
                       "quillnote-memory-bundle.json", "quillnote-provenance.json"}));
}

}  // namespace
}  // namespace qm
