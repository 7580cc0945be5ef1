// Reading imported media back: the listing's clamps and provider filter, the data URL, and the
// files it refuses to read.

#include <gtest/gtest.h>

#include "capsule/capsule_paths.h"
#include "library/source_assets.h"
#include "library_fixture.h"

namespace qm {
namespace {

// Exercises the asset listing and the data URL builder against real rows in a real capsule, with
// real files on disk. Tests that need a readable file go through add_asset, which writes the
// content into the media folder and then hands over to add_row. Tests that only need a listing
// entry, or a deliberately bad path, call add_row directly, since it stores whatever path it is
// given. The rows share one capsule database per test, so ids and counts build up within a test.
// The media type lookups at the end are pure functions and run without the fixture.
class SourceAssets : public testing::LibraryCapsule {
 protected:
  void SetUp() override {
    LibraryCapsule::SetUp();
    // add_asset writes straight into this folder, so it has to exist before the first test body
    // runs. create_directories accepts a folder that is already there.
    std::filesystem::create_directories(capsule_media_path(db_path()));
  }
  std::int64_t add_asset(const std::string& provider, const std::string& name,
                         const std::string& content, const std::string& mime_type,
                         const std::string& created_at = "2026-01-01T00:00:00.000Z") {
    const auto stored = capsule_media_path(db_path()) / (name + ".bin");
    testing::write_file(stored, content);
    return add_row(provider, name, mime_type, stored.string(), created_at);
  }
  std::int64_t add_row(const std::string& provider, const std::string& name,
                       const std::string& mime_type, const std::string& stored_path,
                       const std::string& created_at = "2026-01-01T00:00:00.000Z") {
    // The name fills both source_path and file_name and also makes the hash differ per name.
    // size_bytes is 1 for every row whatever the file holds, so a size that shows up in a result
    // must come from the file itself.
    auto st = db().prepare(
        "INSERT INTO source_assets (source_provider, source_export, source_path, file_name, "
        "mime_type, sha256, size_bytes, stored_path, created_at) "
        "VALUES (?1, 'e.zip', ?2, ?2, ?3, ?4, 1, ?5, ?6)");
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(st);
    const std::vector<sql::Param> params{provider,      name,        mime_type,
                                         "sha-" + name, stored_path, created_at};
    EXPECT_TRUE(st->bind_all(params));
    EXPECT_TRUE(st->run());
    return db().last_insert_rowid();
  }
  std::vector<std::int64_t> listed(const std::optional<std::string>& provider,
                                   std::optional<std::int64_t> limit,
                                   std::optional<std::int64_t> offset) {
    auto assets = list_source_assets(db(), provider, limit, offset);
    // A failed listing is recorded as a test failure here and then answered as an empty vector, so
    // a caller that expects no rows cannot pass by accident.
    EXPECT_TRUE(assets) << assets.error();
    std::vector<std::int64_t> ids;
    if (assets) {
      for (const auto& a : *assets) ids.push_back(a.id);
    }
    return ids;
  }
};

TEST_F(SourceAssets, ListingClampsAndFilters) {
  std::vector<std::int64_t> ids;
  // One transaction around the loop saves a commit per row.
  exec("BEGIN");
  for (int i = 0; i < 205; ++i) {
    // Odd numbers become claude and even ones chatgpt, which gives 102 and 103 rows. The last five
    // rows carry the later date, so the order by time can be told from the order by id.
    ids.push_back(add_row(i % 2 ? "claude" : "chatgpt", "a" + std::to_string(i), "image/png", "/x",
                          i < 200 ? "2026-01-01T00:00:00.000Z" : "2026-02-01T00:00:00.000Z"));
  }
  exec("COMMIT");
  const auto all = listed(std::nullopt, std::nullopt, std::nullopt);
  // No limit means 200, fewer than the 205 rows present.
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0], ids[204]);  // newest time first, then the higher id
  // Positions 0 to 4 hold the five February rows, ids[204] down to ids[200]. Position 5 is
  // therefore the highest id among the January rows.
  EXPECT_EQ(all[5], ids[199]);
  // A limit of zero or below is raised to 1 and is neither an error nor "no limit".
  EXPECT_EQ(listed(std::nullopt, 0, std::nullopt).size(), 1u);
  EXPECT_EQ(listed(std::nullopt, -5, std::nullopt).size(), 1u);
  EXPECT_EQ(listed(std::nullopt, 5000, std::nullopt).size(), 205u);
  // A negative offset counts as 0, so the page starts at the newest row.
  EXPECT_EQ(listed(std::nullopt, 3, -3), (std::vector<std::int64_t>{ids[204], ids[203], ids[202]}));
  EXPECT_EQ(listed(std::nullopt, 3, 1000).size(), 0u);
  // A provider of blanks only means no filter. Any other text is compared as it stands: " chatgpt"
  // is not trimmed and "ChatGPT" is not lowercased, so both match nothing.
  EXPECT_EQ(listed(std::string("  "), 1000, std::nullopt).size(), 205u);
  EXPECT_EQ(listed(std::string("claude"), 1000, std::nullopt).size(), 102u);
  EXPECT_EQ(listed(std::string(" chatgpt"), 1000, std::nullopt).size(), 0u);
  EXPECT_EQ(listed(std::string("ChatGPT"), 1000, std::nullopt).size(), 0u);
  exec("BEGIN");
  // 205 + 900 = 1105 rows, enough to see the upper clamp of 1000, which the 205 rows above could
  // not reach.
  for (int i = 0; i < 900; ++i) add_row("grok", "g" + std::to_string(i), "image/png", "/x");
  exec("COMMIT");
  EXPECT_EQ(listed(std::nullopt, 5000, std::nullopt).size(), 1000u);
}

TEST_F(SourceAssets, DataUrlOfAStoredFile) {
  // Six bytes are two full groups of three, so the base64 text is eight characters without
  // padding.
  const std::int64_t svg = add_asset("grok", "icon", "<svg/>", "image/svg+xml");
  auto url = get_source_asset_data_url(capsule(), svg);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "data:image/svg+xml;base64,PHN2Zy8+");
  // An empty file with an empty type is still a valid answer: both parts are left blank and no
  // default type is filled in.
  const std::int64_t empty = add_asset("grok", "empty", "", "");
  auto empty_url = get_source_asset_data_url(capsule(), empty);
  ASSERT_TRUE(empty_url);
  EXPECT_EQ(*empty_url, "data:;base64,");
  // Two bytes leave the last group one short, which gives the single "=" at the end.
  const std::int64_t two = add_asset("grok", "two", "ab", "image/png");
  EXPECT_EQ(*get_source_asset_data_url(capsule(), two), "data:image/png;base64,YWI=");

  auto missing = get_source_asset_data_url(capsule(), 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Asset not found: Query returned no rows");
  // The row stays while its file goes, so the lookup succeeds and the read is what fails. The two
  // errors have different prefixes for that reason.
  std::filesystem::remove(capsule_media_path(db_path()) / "two.bin");
  auto removed = get_source_asset_data_url(capsule(), two);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to read asset file: No such file or directory (os error 2)");
}

TEST_F(SourceAssets, OnlyRegularFilesInsideTheMediaFolderAreRead) {
  const auto media = capsule_media_path(db_path());
  testing::write_file(dir() / "secret.txt", "top secret");
  std::filesystem::create_symlink(dir() / "secret.txt", media / "link.png");
  std::filesystem::create_directories(media / "sub");
  struct Case {
    std::string stored_path;
    std::string error;
  };
  // The second path starts with the media folder as text and the link lies inside it, so both are
  // caught only if the path is resolved before it is compared. The media folder does not count as
  // inside itself. A subfolder passes that check and fails the next one, hence its different
  // message.
  const std::vector<Case> cases = {
      {(dir() / "secret.txt").string(),
       "Failed to read asset file: the stored path is not inside the capsule's media folder"},
      {(media / ".." / "secret.txt").string(),
       "Failed to read asset file: the stored path is not inside the capsule's media folder"},
      {(media / "link.png").string(),
       "Failed to read asset file: the stored path is not inside the capsule's media folder"},
      {media.string(),
       "Failed to read asset file: the stored path is not inside the capsule's media folder"},
      {(media / "sub").string(),
       "Failed to read asset file: the stored path is not a regular file"},
  };
  for (const Case& c : cases) {
    // The stored path doubles as the name, which gives each row its own source path and hash.
    const std::int64_t id = add_row("grok", c.stored_path, "image/png", c.stored_path);
    auto url = get_source_asset_data_url(capsule(), id);
    ASSERT_FALSE(url) << c.stored_path;
    EXPECT_EQ(url.error(), c.error) << c.stored_path;
  }

  // A file past the cap is refused before it is read (a sparse file costs no disk).
  const auto big = media / "big.mp4";
  testing::write_file(big, "");
  // 256 MiB is 268435456 bytes, so one more gives the 268435457 in the message. The row claims a
  // size of 1, which shows that the file is measured.
  std::filesystem::resize_file(big, kMaxDataUrlFileBytes + 1);
  auto url =
      get_source_asset_data_url(capsule(), add_row("grok", "big", "video/mp4", big.string()));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(),
            "Failed to read asset file: the file holds 268435457 bytes, more than the 256 MiB a "
            "preview may show");
}

TEST(MediaTypes, NamesContentAndExtensions) {
  // The extension is read without regard to letter case, and folders before it do not matter.
  EXPECT_EQ(mime_type_for_extension("A/B.JPEG"), "image/jpeg");
  // A file called "content" inside a folder has a type although it has no extension. The bare name
  // "content" further down has none.
  EXPECT_EQ(mime_type_for_extension("x/content"), "application/octet-stream");
  EXPECT_EQ(mime_type_for_extension("movie.M4V"), "video/mp4");
  EXPECT_EQ(mime_type_for_extension("clip.ogg"), "video/ogg");
  EXPECT_FALSE(mime_type_for_extension("notes.txt"));
  EXPECT_FALSE(mime_type_for_extension("content"));
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. The mp4
  // sample is split after \x18 because the "f" of "ftyp" is a hex digit and would be read as part
  // of the escape. A signature cut short gives no type: seven of the eight PNG bytes are not
  // enough.
  const std::vector<std::pair<std::string, std::optional<std::string>>> sniffed = {
      {"\x89PNG\r\n\x1a\n"s, "image/png"},
      {"\x89PNG\r\n\x1a"s, std::nullopt},
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"GIF89a"s, "image/gif"},
      {"GIF88a"s, std::nullopt},
      {"RIFF\0\0\0\0WEBPV"s, "image/webp"},
      {"RIFF\0\0\0\0WEBP"s, std::nullopt},  // 12 bytes are not enough
      {"\0\0\0\x18"
       "ftypisom\0"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3"s, "video/webm"},  // Matroska too
      {"OggS"s, "video/ogg"},
      {""s, std::nullopt},
  };
  for (const auto& [bytes, type] : sniffed) EXPECT_EQ(mime_type_from_content(bytes), type);
  // The way back is not symmetric: "clip.ogg" reads as video/ogg, but that type is written as
  // "ogv". A type without an extension of its own falls back to "bin".
  EXPECT_EQ(extension_for_mime_type("video/ogg"), "ogv");
  EXPECT_EQ(extension_for_mime_type("image/jpeg"), "jpg");
  EXPECT_EQ(extension_for_mime_type("application/pdf"), "bin");
}

}  // namespace
}  // namespace qm
