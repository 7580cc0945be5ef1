// The import on a real capsule: the rows it writes, its result texts, the Claude memories, the
// media taken from the archive, and a failure late in the transaction.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "capsule/capsule_paths.h"
#include "knowledge/message_index.h"
#include "library/import_writer.h"
#include "library/source_assets.h"
#include "library/work_service.h"
#include "library_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::write_file;
using testing::write_zip;

// The eight signature bytes plus the eight of "png body" make 16 bytes, the size_bytes the media
// test expects for this content.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
// The space after \xE0 ends the hex escape, so the string is four signature bytes and ten of text:
// the 14 bytes the media test expects.
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jpeg body";

// Three conversations, one for each way a conversation can fill up. "First" has two messages,
// where b points back to its parent a. "Blank only" has a message of nothing but spaces. "Empty"
// has no nodes, no current_node and no create_time. The tests that use it count three
// conversations, but expect two threads and two messages.
std::string chatgpt_export() {
  return R"([
    {"title": "First", "create_time": 1700000000, "current_node": "b", "mapping": {
      "a": {"message": {"author": {"role": "user"}, "create_time": 1700000001,
                        "content": {"parts": ["Question"]}}},
      "b": {"parent": "a", "message": {"author": {"role": "assistant"}, "create_time": 1700000002,
                        "content": {"parts": ["  Answer  "]}}}}},
    {"title": "Blank only", "create_time": 1700000100, "current_node": "x", "mapping": {
      "x": {"message": {"author": {"role": "user"}, "content": {"parts": ["   "]}}}}},
    {"title": "Empty", "mapping": {}}])";
}

// The smallest Grok data file an import takes: one conversation of one message.
const std::string kGrokOneMessage = R"({"conversations": [{"conversation": {"title": "T"},
    "responses": [{"response": {"message": "hi", "sender": "human"}}]}]})";
const std::string kClaudeOneMessage =
    R"([{"name": "C", "chat_messages": [{"sender": "human", "text": "hi"}]}])";

class Import : public testing::LibraryCapsule {
 protected:
  // Asks the library for the folder that belongs to this capsule's database, so the tests look
  // where the import writes and hold no folder name of their own.
  std::filesystem::path media_dir() const { return capsule_media_path(db_path()); }
};

// Follows one import from the result text through project, threads, sessions and messages to the
// search index. The provider is written "ChatGPT" here and "chatgpt" in the second import, so its
// letter case must not matter.
TEST_F(Import, ChatGptRowsResultAndIndex) {
  const auto file = dir() / "conversations.json";
  write_file(file, chatgpt_export());
  // The streamed error() in the next assertion is evaluated only when that assertion fails, so a
  // successful result is not asked for its error. ASSERT also ends the test before a failed result
  // could be dereferenced.
  auto summary = import_ai_export(capsule(), "ChatGPT", file.string());
  ASSERT_TRUE(summary) << summary.error();
  // The count is of conversations read, not of threads written: "Empty" is among the three
  // although it gets no thread below.
  EXPECT_EQ(*summary, "Imported 3 ChatGPT conversations and 0 media assets.");

  const auto project = query("SELECT id, name, description, origin, created_at FROM projects");
  ASSERT_EQ(project.size(), 1u);
  // The name ends in the time of the import, which the test can't know. It therefore checks the
  // prefix with the century, and then the length against a sample name of the same format.
  EXPECT_TRUE(project[0][1].starts_with("ChatGPT import 20")) << project[0][1];
  EXPECT_EQ(project[0][1].size(), std::string("ChatGPT import 2026-03-01 09:15:42").size());
  EXPECT_EQ(project[0][2], "Imported from ChatGPT account export");
  EXPECT_EQ(project[0][3], "chatgpt");
  EXPECT_TRUE(project[0][4].ends_with("+00:00"));
  // A conversation without messages gets no thread; one of blank messages gets an empty one.
  EXPECT_EQ(query("SELECT t.title, t.origin, t.created_at, s.title, s.kind, s.started_at, "
                  "(SELECT COUNT(*) FROM messages WHERE session_id = s.id) FROM threads t JOIN "
                  "sessions s ON s.thread_id = t.id ORDER BY t.id"),
            (testing::Rows{{"First", "import", "2023-11-14T22:13:20+00:00", "Imported conversation",
                            "chat", "2023-11-14T22:13:20+00:00", "2"},
                           {"Blank only", "import", "2023-11-14T22:15:00+00:00",
                            "Imported conversation", "chat", "2023-11-14T22:15:00+00:00", "0"}}));
  // "Answer" keeps its two spaces on either side: a message's text is stored as it came, and being
  // blank merely decides whether it is stored. The times are the messages' own create_time, one
  // and two seconds after that of the conversation.
  EXPECT_EQ(query("SELECT role, content, created_at FROM messages ORDER BY id"),
            (testing::Rows{{"user", "Question", "2023-11-14T22:13:21+00:00"},
                           {"assistant", "  Answer  ", "2023-11-14T22:13:22+00:00"}}));
  auto status = get_index_status(capsule());
  ASSERT_TRUE(status);
  // Two documents for two stored messages: the import itself fills the index, with no separate
  // indexing call in this test.
  EXPECT_EQ(status->indexed_docs, 2);

  // Importing again makes a second project; nothing is merged.
  ASSERT_TRUE(import_ai_export(capsule(), "chatgpt", file.string()));
  // The second run adds its own project and another two messages, so the totals double from 1 and
  // 2 to 2 and 4.
  EXPECT_EQ(count("projects"), 2);
  EXPECT_EQ(count("messages"), 4);
}

// Tries refusals from before, during and after the reading of a file, with one successful import
// in between. That import is why the last count of projects is 1 and not 0.
TEST_F(Import, RefusalsWriteNothing) {
  write_file(dir() / "bad.json", "[{");
  write_file(dir() / "system.json", R"([{"chat_messages": [{"sender": "System", "text": "x"}]}])");
  struct Case {
    std::string provider;
    std::string path;
    std::string error;  // empty: success
  };
  // The first case pairs an unknown provider with a file that doesn't parse, and expects the
  // provider error: the provider is checked before the content is parsed. The parse error is given
  // as a prefix, since the detail that follows it is left open.
  const std::vector<Case> cases = {
      {"gemini", (dir() / "bad.json").string(), "Provider must be chatgpt, claude, or grok."},
      {"chatgpt", (dir() / "bad.json").string(), "ChatGPT JSON parse error: "},
      {"grok", (dir() / "nothing.json").string(),
       "Failed to read file: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto summary = import_ai_export(capsule(), c.provider, c.path);
    ASSERT_FALSE(summary) << c.provider;
    EXPECT_TRUE(summary.error().starts_with(c.error)) << summary.error();
  }
  EXPECT_EQ(count("projects"), 0);
  // A refused import must not create the search index either, so the status still reports that
  // none exists.
  EXPECT_FALSE(get_index_status(capsule())->exists);

  // A role written System is normalised to "system" and not stored.
  auto claude = import_ai_export(capsule(), "claude", (dir() / "system.json").string());
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(*claude, "Imported 1 Claude conversations, 0 memory records, and 0 media assets.");
  // The thread is there although its one message was dropped, as with the blank conversation of
  // the ChatGPT test: a conversation that has message entries gets a thread even if none of them
  // is stored.
  EXPECT_EQ(count("threads"), 1);
  EXPECT_EQ(count("messages"), 0);

  // An empty list is no import: refused, no empty project.
  write_file(dir() / "empty.json", R"({"conversations": []})");
  auto grok = import_ai_export(capsule(), "GROK", (dir() / "empty.json").string());
  ASSERT_FALSE(grok);
  EXPECT_EQ(grok.error(), "This file holds no Grok conversations.");
  EXPECT_EQ(count("projects"), 1);
}

// Three imports into the same capsule: project memories, then an account memory, then a memory
// file that can't be parsed. Rows pile up from one to the next, so the later checks look at the
// newest row or compare with a count taken before.
TEST_F(Import, ClaudeMemoriesInNameOrderWithDecisions) {
  const auto zip = dir() / "claude.zip";
  // Of the five memory values two survive: "first" and " second ", the latter trimmed. The blank
  // account memory, the number under c and the blank d are skipped without an error. The file
  // lists b before a, while the rows are expected with a first.
  write_zip(zip, {{"conversations.json", R"([{"name": "C", "created_at": "2024-02-02T00:00:00Z",
                    "chat_messages": [{"sender": "human", "text": "hi"}]}])"},
                  {"memories.json", R"({"conversations_memory": "  ",
                    "project_memories": {"b": " second ", "a": "first", "c": 4, "d": "  "}})"}});
  auto summary = import_ai_export(capsule(), "claude", zip.string());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Imported 1 Claude conversations, 2 memory records, and 0 media assets.");
  EXPECT_EQ(
      query("SELECT type, scope, scope_id, key, value, confidence, status, source_kind, "
            "source_id, tags, expires_at, pinned FROM saved_memory_items ORDER BY id"),
      (testing::Rows{
          {"heuristic", "global", "<null>", "Claude project memory a", "first", "0.95", "active",
           "claude_project_memory_import", "<null>", "claude,project-memory,a", "<null>", "0"},
          {"heuristic", "global", "<null>", "Claude project memory b", "second", "0.95", "active",
           "claude_project_memory_import", "<null>", "claude,project-memory,b", "<null>", "0"}}));
  const auto decisions = query("SELECT action, summary, data_json FROM saved_memory_decisions");
  // One decision row for each stored memory; the skipped values leave none.
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0][0], "imported");
  EXPECT_TRUE(decisions[0][1].starts_with("Imported Claude project memory at 20"));
  EXPECT_EQ(decisions[0][1], decisions[1][1]);  // one time for the whole file
  EXPECT_EQ(decisions[0][2], "<null>");

  // The account memory: pinned, confidence 1.
  write_zip(zip, {{"conversations.json", kClaudeOneMessage},
                  {"memories.json", R"({"conversations_memory": " likes tea "})"}});
  ASSERT_TRUE(import_ai_export(capsule(), "claude", zip.string()));
  // The two project memories of the first import are still in the table, so the newest id picks
  // out the account memory.
  EXPECT_EQ(query("SELECT key, value, confidence, source_kind, tags, pinned FROM "
                  "saved_memory_items ORDER BY id DESC LIMIT 1"),
            (testing::Rows{{"Claude account memory", "likes tea", "1.0", "claude_import",
                            "claude,account-memory", "1"}}));

  // A memory file that is not JSON fails the whole import.
  const std::int64_t projects = count("projects");
  // The conversations in this archive are valid, so an unchanged project count shows that they
  // aren't kept when the memories beside them fail.
  write_zip(zip, {{"conversations.json", kClaudeOneMessage}, {"memories.json", "{oops"}});
  auto failed = import_ai_export(capsule(), "claude", zip.string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Claude memories parse error: ")) << failed.error();
  EXPECT_EQ(count("projects"), projects);
}

// Covers which archive entries count as media, how their type and stored name are chosen, and what
// happens to equal content. Five entries count: Photo.JPG, abc/content, same.png, clip.webm and
// icon.svg. Unknown bytes, an empty file, a PNG named .txt and a JPEG named .longext outside the
// asset folder are passed over.
TEST_F(Import, MediaAreSniffedNamedAndSharedByContent) {
  const auto zip = dir() / "grok.zip";
  write_zip(zip, {
                     {"prod-grok-backend.json", kGrokOneMessage},
                     {"images/Photo.JPG", kPng},  // the content decides the type
                     {"prod-mc-asset-server/abc/content", kJpeg},
                     {"prod-mc-asset-server/def/content", "no known bytes"},
                     {"empty.png", ""},
                     {"notes.txt", kPng},
                     {"copy/same.png", kPng},  // the same content again: counted, one row
                     {"clip.webm", std::string("\x1A\x45\xDF\xA3", 4) + "webm"},
                     {"icon.svg", "<svg/>"},
                     {"raw.longext", kJpeg},
                 });
  auto summary = import_ai_export(capsule(), "grok", zip.string());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Imported 1 Grok conversations and 5 media assets.");
  // The hash is read back from the row instead of being computed here; the file checks below build
  // the two expected names of the PNG content from it.
  const std::string png_sha =
      scalar("SELECT sha256 FROM source_assets WHERE file_name = 'Photo.JPG'");
  // The stored name is the content's hash and an extension. The query replaces the hash with '#',
  // so the expected paths can be written without knowing it. Photo.JPG gives "jpg" in lower case
  // although its type is image/png: the name supplies the extension, the content the type.
  const std::string folder = media_dir().string() + "/#.";
  EXPECT_EQ(query("SELECT source_provider, source_export, source_path, file_name, mime_type, "
                  "size_bytes, replace(stored_path, sha256, '#'), linked_thread_id, "
                  "linked_message_id FROM source_assets ORDER BY id"),
            (testing::Rows{{"grok", "grok.zip", "images/Photo.JPG", "Photo.JPG", "image/png", "16",
                            folder + "jpg", "<null>", "<null>"},
                           {"grok", "grok.zip", "prod-mc-asset-server/abc/content", "content",
                            "image/jpeg", "14", folder + "jpg", "<null>", "<null>"},
                           {"grok", "grok.zip", "clip.webm", "clip.webm", "video/webm", "8",
                            folder + "webm", "<null>", "<null>"},
                           {"grok", "grok.zip", "icon.svg", "icon.svg", "image/svg+xml", "6",
                            folder + "svg", "<null>", "<null>"}}));
  // The same bytes under another extension are a second file but not a second row; a name with
  // no usable extension takes the type's.
  EXPECT_TRUE(std::filesystem::exists(media_dir() / (png_sha + ".jpg")));
  EXPECT_TRUE(std::filesystem::exists(media_dir() / (png_sha + ".png")));
  // Four rows for five counted entries, because same.png has the content of Photo.JPG. On disk
  // that content has two files, one for each extension.
  EXPECT_EQ(count("source_assets"), 4);
  // Counts the folder's entries, so that the repeated import can be held to adding no file under
  // whatever name.
  const auto files_before = std::distance(std::filesystem::directory_iterator(media_dir()),
                                          std::filesystem::directory_iterator());

  // Again: the same count, no new row, no new file.
  auto again = import_ai_export(capsule(), "grok", zip.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *summary);
  EXPECT_EQ(count("source_assets"), 4);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(media_dir()),
                          std::filesystem::directory_iterator()),
            files_before);
}

// The JPEG lies under asset-server/ here, which is what makes it count: raw.longext in the test
// above has the same bytes at the top of the archive and is passed over. Since .longext isn't
// kept, the stored name ends in .jpg, from the detected type.
TEST_F(Import, RawLongExtensionTakesTheTypesExtension) {
  const auto zip = dir() / "g.zip";
  write_zip(zip, {{"prod-grok-backend.json", kGrokOneMessage}, {"asset-server/x.longext", kJpeg}});
  ASSERT_TRUE(import_ai_export(capsule(), "grok", zip.string()));
  EXPECT_TRUE(scalar("SELECT stored_path FROM source_assets").ends_with(".jpg"));
}

TEST_F(Import, AFileOfTheWrongSizeIsWrittenAgain) {
  const auto zip = dir() / "g.zip";
  write_zip(zip, {{"prod-grok-backend.json", kGrokOneMessage}, {"a.png", kPng}});
  ASSERT_TRUE(import_ai_export(capsule(), "grok", zip.string()));
  const std::string stored = scalar("SELECT stored_path FROM source_assets");
  // Five bytes in place of sixteen under the same name. If the import took the existence of the
  // file as proof of its content, the row would go on pointing at the damaged file.
  write_file(stored, "trunc");  // a truncated or planted file
  ASSERT_TRUE(import_ai_export(capsule(), "grok", zip.string()));
  EXPECT_EQ(testing::read_file(stored), kPng);
}

// Makes the database refuse the second media row, at a point where the conversations and the first
// image have been handled. The import has to undo both its rows and the files it copied, which a
// database rollback alone does not remove.
TEST_F(Import, AFailureAfterMediaWereCopiedRollsBackRowsAndTheirFiles) {
  const auto zip = dir() / "chatgpt.zip";
  write_zip(zip, {{"conversations.json", chatgpt_export()}, {"a.png", kPng}, {"b.jpg", kJpeg}});
  // The trigger fires for b.jpg alone, so a.png gets through first. Its message must come back
  // unchanged as the import's error.
  exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON source_assets WHEN NEW.file_name = 'b.jpg' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto failed = import_ai_export(capsule(), "chatgpt", zip.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk says no");
  EXPECT_EQ(count("projects"), 0);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("source_assets"), 0);
  // directory_iterator throws if the folder doesn't exist, so this check also needs the empty
  // media folder to be left in place.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(media_dir()),
                          std::filesystem::directory_iterator()),
            0);
}

// The conversations lie in an archive inside the archive. Media are then taken from the inner one:
// file-x.png counts, outer-only.jpg does not, which gives 1 media asset.
TEST_F(Import, NestedChatGptArchiveGivesItsMediaAndItsCopyGoes) {
  const auto inner = dir() / "inner.zip";
  write_zip(inner, {{"conversations.json", chatgpt_export()}, {"file-x.png", kPng}});
  const auto outer = dir() / "export.zip";
  write_zip(outer, {{"Conversations__20260101.zip", testing::read_file(inner)},
                    {"outer-only.jpg", kJpeg}});
  auto summary = import_ai_export(capsule(), "chatgpt", outer.string());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Imported 3 ChatGPT conversations and 1 media assets.");
  const std::string export_name = scalar("SELECT source_export FROM source_assets");
  // source_export holds the name of the temporary copy of the inner archive, neither "export.zip"
  // nor the entry's own name. Only the fixed start is compared, as the rest is left open.
  EXPECT_TRUE(export_name.starts_with("quillnote-chatgpt-conversations-")) << export_name;
  EXPECT_EQ(scalar("SELECT source_path FROM source_assets"), "file-x.png");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

using nlohmann::json;
using testing::write_file;
using testing::write_zip;

// A ChatGPT conversations list: `conversations` of `messages` each, a chain of nodes.
std::string chatgpt_conversations(int conversations, int messages) {
  json list = json::array();
  for (int c = 0; c < conversations; ++c) {
    json mapping = json::object();
    for (int m = 0; m < messages; ++m) {
      // The braces decide the JSON type: a list of string-and-value pairs becomes an object, while
      // the single string after "parts" becomes an array of one. Changing the nesting changes the
      // shape of the export without a compile error.
      json node = {{"message",
                    {{"author", {{"role", m % 2 ? "assistant" : "user"}}},
                     {"content", {{"parts", {"message " + std::to_string(m)}}}}}}};
      if (m > 0) node["parent"] = "n" + std::to_string(m - 1);
      mapping["n" + std::to_string(m)] = std::move(node);
    }
    list.push_back({{"title", "C" + std::to_string(c)},
                    {"create_time", 1700000000 + c},
                    {"current_node", "n" + std::to_string(messages - 1)},
                    {"mapping", std::move(mapping)}});
  }
  return list.dump();
}

const std::string kChatGptOneMessage = chatgpt_conversations(1, 1);
// This block reopens the same unnamed namespace as the one above, so these constants need names
// other than kClaudeOneMessage, kGrokOneMessage, kPng and kJpeg even where the content is equal.
const std::string kClaudeExport =
    R"([{"name": "C", "chat_messages": [{"sender": "human", "text": "hi"}]}])";
const std::string kGrokExport = R"({"conversations": [{"conversation": {"title": "T"},
    "responses": [{"response": {"message": "hi", "sender": "human"}}]}]})";
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpegBytes = "\xFF\xD8\xFF\xE0 jpeg body";

class ImportRefusal : public testing::LibraryCapsule {
 protected:
  // A refused import may not have created the media folder, and directory_iterator throws on a
  // missing one; a missing folder therefore counts as no files.
  std::size_t media_files() const {
    const auto folder = capsule_media_path(db_path());
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
  }
};

// The provider chosen in the dialog decides; an export in which it finds nothing of its own is
// refused with what the export looks like, and nothing is written, media included.
TEST_F(ImportRefusal, AnExportOfAnotherProviderNamesWhatItLooksLike) {
  // A Claude export under the name a real one has, which the name alone would take for ChatGPT's.
  const auto claude = dir() / "data-2025-12-01-batch-0000.zip";
  // The image beside the conversations gives the refused import something it could wrongly copy;
  // without it the check for zero media files would prove little.
  write_zip(claude, {{"conversations.json", kClaudeExport}, {"a.png", kPngBytes}});
  const auto chatgpt = dir() / "chatgpt.zip";
  write_zip(chatgpt, {{"conversations.json", kChatGptOneMessage}, {"a.png", kPngBytes}});
  const auto chatgpt_split = dir() / "split.zip";
  write_zip(chatgpt_split, {{"conversations-000.json", kChatGptOneMessage}});
  const auto grok = dir() / "grok.zip";
  write_zip(grok, {{"ttl/30d/export_data/x/prod-grok-backend.json", kGrokExport}});
  const auto chatgpt_file = dir() / "conversations.json";
  write_file(chatgpt_file, kChatGptOneMessage);
  const auto chatgpt_folder = dir() / "unpacked";
  std::filesystem::create_directories(chatgpt_folder);
  write_file(chatgpt_folder / "conversations.json", kChatGptOneMessage);
  const auto unknown = dir() / "unknown.zip";
  // The file has the expected name and is valid JSON, but its one entry has nothing that marks a
  // provider. The empty list below ends in the same message, since there is no entry to judge by.
  write_zip(unknown, {{"conversations.json", R"([{"id": 1}])"}});
  const auto empty_chatgpt = dir() / "empty.zip";
  write_zip(empty_chatgpt, {{"conversations.json", "[]"}});

  struct Case {
    std::string provider;
    std::filesystem::path path;
    std::string error;
  };
  // The messages also name what was given, "archive", "file" or "folder", so the cases cover each
  // of the three as a path.
  const std::vector<Case> cases = {
      {"chatgpt", claude,
       "This archive holds no ChatGPT conversations; it looks like a Claude export."},
      {"grok", claude, "This archive holds no Grok conversations; it looks like a Claude export."},
      {"claude", chatgpt,
       "This archive holds no Claude conversations; it looks like a ChatGPT export."},
      {"claude", chatgpt_split,
       "This archive holds no Claude conversations; it looks like a ChatGPT export."},
      {"grok", chatgpt,
       "This archive holds no Grok conversations; it looks like a ChatGPT export."},
      {"chatgpt", grok,
       "This archive holds no ChatGPT conversations; it looks like a Grok export."},
      {"claude", grok, "This archive holds no Claude conversations; it looks like a Grok export."},
      {"claude", chatgpt_file,
       "This file holds no Claude conversations; it looks like a ChatGPT export."},
      {"grok", chatgpt_folder,
       "This folder holds no Grok conversations; it looks like a ChatGPT export."},
      {"chatgpt", unknown,
       "This archive holds no ChatGPT conversations, and it does not look like a ChatGPT, Claude "
       "or Grok export."},
      {"chatgpt", empty_chatgpt,
       "This archive holds no ChatGPT conversations, and it does not "
       "look like a ChatGPT, Claude or Grok export."},
  };
  for (const Case& c : cases) {
    auto summary = import_ai_export(capsule(), c.provider, c.path);
    ASSERT_FALSE(summary) << c.provider << " " << c.path;
    EXPECT_EQ(summary.error(), c.error) << c.provider << " " << c.path;
  }
  EXPECT_EQ(count("projects"), 0);
  EXPECT_EQ(count("source_assets"), 0);
  EXPECT_EQ(media_files(), 0u);

  // The right provider takes each of them.
  for (const auto& [provider, path] :
       {std::pair{"claude", claude}, std::pair{"chatgpt", chatgpt}, std::pair{"grok", grok}}) {
    auto summary = import_ai_export(capsule(), provider, path);
    EXPECT_TRUE(summary) << provider << ": " << summary.error();
  }
  EXPECT_EQ(count("projects"), 3);
}

// A reader's own fault in an export of its kind keeps the reader's text.
TEST_F(ImportRefusal, AFaultInAnExportOfTheChosenKindKeepsItsText) {
  const auto grok = dir() / "grok.zip";
  write_zip(grok, {{"prod-grok-backend.json", "{\"conversations\": [oops"}});
  auto summary = import_ai_export(capsule(), "grok", grok);
  ASSERT_FALSE(summary);
  EXPECT_TRUE(summary.error().starts_with("Grok JSON parse error: ")) << summary.error();
  const auto nothing = dir() / "readme.zip";
  write_zip(nothing, {{"readme.txt", "hello"}});
  summary = import_ai_export(capsule(), "claude", nothing);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "Failed to read conversations.json from zip: No such file");
}

// An export large enough for every phase to report more than once: 150 conversations of 8
// messages (1,200) and three media files.
class ImportWork : public ImportRefusal {
 protected:
  // The base SetUp runs first, before the archive is written. c.png has extra bytes so that its
  // content differs from a.png; with equal content the three media files would give two rows.
  void SetUp() override {
    ImportRefusal::SetUp();
    write_zip(archive_, {{"conversations.json", chatgpt_conversations(150, 8)},
                         {"a.png", kPngBytes},
                         {"b.jpg", kJpegBytes},
                         {"c.png", kPngBytes + "other"}});
  }
  // The fixture's capsule with a sink and a stop flag, as the program hands it to the command.
  OpenCapsule watched(ProgressSink sink) const {
    // Works on a copy of the fixture's capsule, so the sink and the flag don't reach plain
    // capsule() calls. The flag is the one cancel_ holds at the time of the call: after replacing
    // cancel_, call this again.
    OpenCapsule open = capsule();
    open.progress = std::move(sink);
    open.cancel = cancel_;
    return open;
  }
  // Initialised while the fixture is being constructed, before SetUp, so dir() must already be
  // usable by then.
  const std::filesystem::path archive_ = dir() / "export.zip";
  std::shared_ptr<CancelFlag> cancel_ = std::make_shared<CancelFlag>();
};

// A copy of one progress event. The phase is held as a string of its own, so it stays valid after
// the sink has returned.
struct SeenEvent {
  std::string phase;
  std::int64_t done;
  std::int64_t total;
};

// Records the events during the import and judges them afterwards: known phases in a fixed order,
// done that doesn't fall within a phase, and a last event that reaches the total.
TEST_F(ImportWork, ProgressRunsThroughTheThreePhasesInOrder) {
  std::vector<SeenEvent> seen;
  auto summary =
      import_ai_export(watched([&](const ProgressEvent& event) {
                         EXPECT_EQ(event.task, "import");
                         seen.push_back({std::string(event.phase), event.done, event.total});
                       }),
                       "chatgpt", archive_);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Imported 150 ChatGPT conversations and 3 media assets.");

  const std::vector<std::string> order = {"reading", "writing", "media"};
  std::map<std::string, std::vector<SeenEvent>> by_phase;
  std::size_t phase_at = 0;
  for (const SeenEvent& event : seen) {
    // An unknown phase gives the index 3, one past the end, and fails the next check. For the
    // known ones, an index lower than phase_at means a phase was reported again after a later one
    // had begun.
    const auto at = std::find(order.begin(), order.end(), event.phase) - order.begin();
    ASSERT_LT(static_cast<std::size_t>(at), order.size()) << event.phase;
    EXPECT_GE(static_cast<std::size_t>(at), phase_at) << event.phase << " after a later phase";
    phase_at = static_cast<std::size_t>(at);
    // An event with total 0 is exempt, as it gives nothing to measure done against.
    if (event.total > 0) {
      EXPECT_LE(event.done, event.total) << event.phase;
    }
    if (!by_phase[event.phase].empty()) {
      EXPECT_GE(event.done, by_phase[event.phase].back().done) << event.phase;
    }
    by_phase[event.phase].push_back(event);
  }
  struct Expected {
    std::string phase;
    std::int64_t total;
    std::size_t most_events;  // one per hundred conversations or thousand messages, and the ends
  };
  // Reading 150 conversations reports at 100 and 150, which is 2 events. Writing 1,200 messages
  // reports at 0, 1000 and 1200, which is 3. Three media files allow for 0, 1, 2 and 3, which is
  // 4.
  for (const Expected& expected :
       std::vector<Expected>{{"reading", 150, 2}, {"writing", 1200, 3}, {"media", 3, 4}}) {
    const auto& events = by_phase[expected.phase];
    ASSERT_FALSE(events.empty()) << expected.phase;
    EXPECT_EQ(events.back().done, expected.total) << expected.phase;
    EXPECT_EQ(events.back().total, expected.total) << expected.phase;
    EXPECT_LE(events.size(), expected.most_events) << expected.phase;
  }
  // Together with the upper limits above, these fix the numbers at exactly 2 events for reading
  // and 3 for writing, so a phase that reported just its end would fail.
  EXPECT_GT(by_phase["reading"].size(), 1u);
  EXPECT_GT(by_phase["writing"].size(), 2u);
}

// Cancel at a safe point of each phase: "Import cancelled", and of the import nothing is left:
// no row, no media file of its own. A file an earlier import stored stays, since its row names
// it.
TEST_F(ImportWork, ACancelledImportLeavesNothingWritten) {
  const auto earlier = dir() / "earlier.zip";
  // This image has the same content as a.png in the archive to be cancelled, so both imports want
  // the same stored file. Cleaning up after a cancel must tell files the import wrote from files
  // it found.
  write_zip(earlier, {{"prod-grok-backend.json", kGrokExport}, {"a.png", kPngBytes}});
  ASSERT_TRUE(import_ai_export(capsule(), "grok", earlier));
  const std::string kept = scalar("SELECT stored_path FROM source_assets");
  const std::int64_t messages = count("messages");

  struct Case {
    std::string phase;  // cancelled when this phase reports `at_done`
    std::int64_t at_done;
  };
  // The points must match values the import really reports, or the flag is never set and the
  // import succeeds. The last case cancels when all three media files are done: the flag still has
  // to be heeded before the commit.
  for (const Case& c : std::vector<Case>{
           {"reading", 100}, {"writing", 0}, {"writing", 1000}, {"media", 1}, {"media", 3}}) {
    // A flag that has been cancelled would stop the next case at once, so each case gets a new
    // one. The sink holds its own pointer to it, the same flag that watched() puts into the
    // capsule.
    cancel_ = std::make_shared<CancelFlag>();
    auto summary = import_ai_export(watched([&, flag = cancel_](const ProgressEvent& event) {
                                      if (event.phase == c.phase && event.done == c.at_done)
                                        flag->cancel();
                                    }),
                                    "chatgpt", archive_);
    ASSERT_FALSE(summary) << c.phase << " " << c.at_done;
    EXPECT_EQ(summary.error(), "Import cancelled") << c.phase << " " << c.at_done;
    // What remains is the earlier Grok import: its project, its messages, and one media row with
    // its file.
    EXPECT_EQ(count("projects"), 1) << c.phase;
    EXPECT_EQ(count("messages"), messages) << c.phase;
    EXPECT_EQ(count("source_assets"), 1) << c.phase;
    EXPECT_EQ(media_files(), 1u) << c.phase << " " << c.at_done;
    EXPECT_EQ(testing::read_file(kept), kPngBytes);
  }
  // Not cancelled, the same import lands whole.
  cancel_ = std::make_shared<CancelFlag>();
  ASSERT_TRUE(import_ai_export(watched({}), "chatgpt", archive_));
  // The earlier import's PNG serves a.png too; b.jpg and c.png add one row and one file each,
  // which makes three of both.
  EXPECT_EQ(count("source_assets"), 3);  // one row per content
  EXPECT_EQ(media_files(), 3u);
}

}  // namespace
}  // namespace qm
