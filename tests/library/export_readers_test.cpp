// The three export readers on small synthetic exports: their JSON rules, every container form
// (zip, nested zip, folder, plain JSON) and the faults an outside file can bring.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <memory>

#include "library/export_reader.h"
#include "library_fixture.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;

// Checks the shape of a timestamp and reads no clock. The bound of 25 is the length of
// "2023-11-14T22:13:20+00:00"; a longer text with fractional seconds passes too. The "20" prefix
// is what tells the fallback to the current time from a small value read as a date, since those
// print as 1970 or 1969.
bool looks_like_now(const std::string& time) {
  return time.size() >= 25 && time.starts_with("20") && time.ends_with("+00:00");
}

// Pins the helpers the three readers build on: role names, the two time formats and the file names
// that count as conversation data. They are called directly here, so a broken rule shows up by
// itself and not as a puzzling result in one of the container tests below.
TEST(ExportNames, RolesTimesAndEntryNames) {
  struct Role {
    const char* provider;
    const char* role;
    const char* expected;
  };
  // Roles match without regard to case, and a provider's own name used as a role means the
  // assistant, even when it names another provider: "claude" inside a ChatGPT export gives
  // "assistant". The last row shows that the role is not trimmed, so " user" with its leading
  // blank passes through as it stands.
  for (const Role& c : std::vector<Role>{{"chatgpt", "", "chatgpt"},
                                         {"grok", "", "grok"},
                                         {"claude", "Human", "user"},
                                         {"chatgpt", "USER", "user"},
                                         {"grok", "Model", "assistant"},
                                         {"chatgpt", "claude", "assistant"},
                                         {"claude", "GROK", "assistant"},
                                         {"chatgpt", "System", "system"},
                                         {"chatgpt", "Tool", "tool"},
                                         {"chatgpt", " user", " user"}}) {
    EXPECT_EQ(normalize_import_role(c.provider, c.role), c.expected) << c.role;
  }

  // Fractions of a second are cut towards zero, not rounded down. 1.5 gives second 1, and -1.5
  // gives second -1, which is 23:59:59 on the last day of 1969; rounding down would give 23:59:58.
  EXPECT_EQ(epoch_seconds_to_rfc3339(json(1.5)), "1970-01-01T00:00:01+00:00");
  EXPECT_EQ(epoch_seconds_to_rfc3339(json(1700000000)), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(epoch_seconds_to_rfc3339(json(-1.5)), "1969-12-31T23:59:59+00:00");
  // A null, a number held as a string and a number far outside the range of dates do not fail the
  // import. The function returns the current time in their place.
  EXPECT_TRUE(looks_like_now(epoch_seconds_to_rfc3339(json(nullptr))));
  EXPECT_TRUE(looks_like_now(epoch_seconds_to_rfc3339(json("1700000000"))));
  EXPECT_TRUE(looks_like_now(epoch_seconds_to_rfc3339(json(1e300))));

  // $numberLong counts milliseconds, held as text. 1500 is one second and 500 ms, so the fraction
  // is printed; +2000 is two whole seconds, so it is left out. Here a negative value does round
  // down: -1 becomes second -1 plus 999 ms, unlike the epoch seconds above.
  EXPECT_EQ(parse_export_timestamp(json::parse(R"({"$date":{"$numberLong":"1500"}})")),
            "1970-01-01T00:00:01.500+00:00");
  EXPECT_EQ(parse_export_timestamp(json::parse(R"({"$date":{"$numberLong":"+2000"}})")),
            "1970-01-01T00:00:02+00:00");
  EXPECT_EQ(parse_export_timestamp(json::parse(R"({"$date":{"$numberLong":"-1"}})")),
            "1969-12-31T23:59:59.999+00:00");
  // Text is passed on unchanged and is not checked to be a date, whether it stands alone or under
  // $date. Callers can therefore get a time such as "2024-05-01", with no clock part or offset.
  EXPECT_EQ(parse_export_timestamp(json::parse(R"({"$date":"2024-05-01"})")), "2024-05-01");
  EXPECT_EQ(parse_export_timestamp(json("as written")), "as written");
  // A number with stray characters after its digits is refused as a whole: "12a" must not be read
  // as 12 milliseconds, which would print as 1970 and fail this check.
  EXPECT_TRUE(
      looks_like_now(parse_export_timestamp(json::parse(R"({"$date":{"$numberLong":"12a"}})"))));
  EXPECT_TRUE(
      looks_like_now(parse_export_timestamp(json::parse(R"({"$date":{"$numberLong":""}})"))));
  // Twenty nines are about 1e20, past the largest 64-bit signed value of about 9.2e18, so the
  // parse has to notice the overflow and fall back to the current time. The bare number 42 below
  // falls back too: this format takes text or a $date object, not plain epoch seconds.
  EXPECT_TRUE(looks_like_now(
      parse_export_timestamp(json::parse(R"({"$date":{"$numberLong":"99999999999999999999"}})"))));
  EXPECT_TRUE(looks_like_now(parse_export_timestamp(json(42))));

  // The folder part of an entry name is ignored. The plain name matches in any case, but the
  // numbered form has to be in lower case, which is why "Conversations-002.json" is in the refused
  // list below. A trailing slash marks a folder entry and is refused, as are a longer prefix and a
  // longer extension.
  for (const char* yes : {"conversations.json", "Conversations.JSON", "a/b/conversations.json",
                          "conversations-002.json", "x/conversations-1.json"}) {
    EXPECT_TRUE(is_conversations_json_name(yes)) << yes;
  }
  for (const char* no : {"Conversations-002.json", "conversations-002.JSON", "conversations.json/",
                         "my-conversations.json", "conversations.jsonl"}) {
    EXPECT_FALSE(is_conversations_json_name(no)) << no;
  }
  // A .zip ending, in any case, is needed but not enough: images.zip is refused for its name, and
  // conversations.zip.txt because .zip is not its last extension.
  EXPECT_TRUE(is_nested_conversations_zip("Conversations__1.zip"));
  EXPECT_TRUE(is_nested_conversations_zip("exports/ChatGPT-data.ZIP"));
  EXPECT_FALSE(is_nested_conversations_zip("images.zip"));
  EXPECT_FALSE(is_nested_conversations_zip("conversations.zip.txt"));
  // The test looks at the extension of the last path component. "zip" has no extension at all, and
  // in "a.zip/folder" the extension belongs to a parent folder.
  EXPECT_TRUE(is_zip_path("a/B.ZiP"));
  EXPECT_FALSE(is_zip_path("zip"));
  EXPECT_FALSE(is_zip_path("a.zip/folder"));
}

// One ChatGPT conversation whose mapping runs root -> a -> b -> c.
json chatgpt_conversation(const std::string& title = "T") {
  // The title is pasted into the JSON text without escaping, so callers must pass one without
  // quotes or backslashes; otherwise json::parse throws. Nodes a and b list no children, so a
  // reader reaches the start from current_node c by the parent links. The root has a null message
  // and b a system role, which gives the tests two nodes that must yield no message.
  return json::parse(R"({
    "title": ")" + title +
                     R"(", "create_time": 1700000000.9, "current_node": "c",
    "mapping": {
      "root": {"message": null, "children": ["a"]},
      "a": {"parent": "root", "message": {"author": {"role": "user"}, "create_time": 10,
            "content": {"parts": ["Hello", {"asset_pointer": "file-1"}, "World"]}}},
      "b": {"parent": "a", "message": {"author": {"role": "system"},
            "content": {"parts": ["hidden"]}}},
      "c": {"parent": "b", "message": {"author": {"role": "assistant"}, "create_time": 20,
            "content": {"content_type": "text", "parts": ["Answer"]}}}
    }})");
}

// The walk goes c, b, a, root over the parent links and is then turned round, so the oldest
// message comes first. Of the four nodes two give messages: the root has none and the system
// message is left out.
TEST(ChatGptJson, WalksTheCurrentBranchRootFirst) {
  json list = json::array({chatgpt_conversation()});
  auto read = parse_chatgpt_conversations(list.dump());
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  const ImportedConversation& c = (*read)[0];
  EXPECT_EQ(c.title, "T");
  // The fixture's create_time is 1700000000.9; the .9 is dropped, not rounded up to second 21.
  EXPECT_EQ(c.created_at, "2023-11-14T22:13:20+00:00");
  ASSERT_EQ(c.messages.size(), 2u);
  // Text parts are joined by a blank line. The asset pointer between "Hello" and "World" is
  // skipped before joining, so it leaves no extra gap.
  EXPECT_EQ(c.messages[0],
            (ImportedMessage{"user", "Hello\n\nWorld", "1970-01-01T00:00:10+00:00"}));
  EXPECT_EQ(c.messages[1].role, "assistant");
  EXPECT_EQ(c.messages[1].content, "Answer");
}

TEST(ChatGptJson, MessageAndPartShapes) {
  // One node's message as raw JSON and the messages it must give. The text is pasted straight
  // after the "message" key, so it has to be a complete JSON value, as "null" in the last case is.
  struct Case {
    const char* name;
    const char* message;  // the node's message member
    std::vector<ImportedMessage> expected;
  };
  // Each case that yields a message sets create_time to 0. Without it the time would depend on
  // when the test runs and could not be compared with a fixed string. The cases that expect no
  // messages can leave it out.
  const std::vector<Case> cases = {
      {"no author",
       R"({"content": {"parts": ["x"]}, "create_time": 0})",
       {{"unknown", "x", "1970-01-01T00:00:00+00:00"}}},
      {"empty role",
       R"({"author": {"role": ""}, "content": {"parts": ["x"]}, "create_time": 0})",
       {{"chatgpt", "x", "1970-01-01T00:00:00+00:00"}}},
      {"tool role",
       R"({"author": {"role": "Tool"}, "content": {"parts": ["x"]}, "create_time": 0})",
       {{"tool", "x", "1970-01-01T00:00:00+00:00"}}},
      {"all parts non-text",
       R"({"author": {"role": "user"}, "content": {"parts": [{"a": 1}, 3]}})",
       {}},
      {"content without parts",
       R"({"author": {"role": "user"}, "content": {"content_type": "code", "text": "x"}})",
       {}},
      {"voice transcription keeps its text",
       R"({"author": {"role": "user"}, "create_time": 0, "content": {"parts": [
           {"content_type": "audio_transcription", "text": "spoken words"},
           {"content_type": "audio_asset_pointer", "asset_pointer": "sediment://x"}]}})",
       {{"user", "spoken words", "1970-01-01T00:00:00+00:00"}}},
      {"blank text passes here",
       R"({"author": {"role": "user"}, "create_time": 0,
           "content": {"parts": ["  "]}})",
       {{"user", "  ", "1970-01-01T00:00:00+00:00"}}},
      {"message null", "null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the message in the smallest conversation the walk accepts: one node that is also the
    // current one and has no parent. There is no title either, so each case checks the default
    // title as well.
    const std::string text =
        R"([{"current_node": "n", "mapping": {"n": {"message": )" + std::string(c.message) + "}}}]";
    auto read = parse_chatgpt_conversations(text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].messages, c.expected);
    EXPECT_EQ((*read)[0].title, "Untitled ChatGPT conversation");
  }
}

TEST(ChatGptJson, ConversationDefaultsAndShapes) {
  // Odd elements are kept as conversations without messages, so the size stays at six even for the
  // bare number 5. The last three cover a current_node that is not text, one that the mapping does
  // not hold, and a mapping that is an array.
  auto read = parse_chatgpt_conversations(
      R"([{"title": ""}, {"title": 7, "create_time": null}, 5, {"current_node": 3},
          {"current_node": "gone", "mapping": {}}, {"current_node": "a", "mapping": []}])");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 6u);  // every element is a conversation
  EXPECT_EQ((*read)[0].title, "");
  // A title of the wrong type gets the default title, and a null create_time gets the current
  // time; neither is an error.
  EXPECT_EQ((*read)[1].title, "Untitled ChatGPT conversation");
  EXPECT_TRUE(looks_like_now((*read)[1].created_at));
  for (const auto& c : *read) EXPECT_TRUE(c.messages.empty());
  auto empty = parse_chatgpt_conversations("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ChatGptJson, ACycleOfParentLinksEnds) {
  // The walk has to stop at the first node it has seen before. From a it goes to b, whose parent
  // is a again, so it ends with a, b and turns them round to B, A. Node s is its own parent, the
  // shortest cycle there is; it has no message, so the second conversation comes out empty.
  const std::string text = R"([{"current_node": "a", "mapping": {
      "a": {"parent": "b", "message": {"author": {"role": "user"}, "content": {"parts": ["A"]}}},
      "b": {"parent": "a", "message": {"author": {"role": "user"}, "content": {"parts": ["B"]}}},
      "s": {"parent": "s"}}}, {"current_node": "s", "mapping": {"s": {"parent": "s"}}}])";
  auto read = parse_chatgpt_conversations(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  ASSERT_EQ((*read)[0].messages.size(), 2u);
  EXPECT_EQ((*read)[0].messages[0].content, "B");
  EXPECT_EQ((*read)[0].messages[1].content, "A");
  EXPECT_TRUE((*read)[1].messages.empty());
}

TEST(ExportJson, SyntaxAndShapeFaults) {
  // std::function lets the three parsers, which share one signature, stand in a single table. Just
  // the start of the error is compared, because the rest of a syntax error carries details from
  // the JSON library.
  struct Case {
    std::function<Result<std::vector<ImportedConversation>>(std::string_view, const ImportWatch&)>
        parse;
    std::string text;
    std::string error_start;
  };
  // Syntax and shape faults have different wording, and the provider's name leads both. The byte
  // FF can never occur in UTF-8, so that text fails as a parse error. The 600 nested arrays are
  // well-formed JSON but pass the limit of 512 levels. In the last case the repeated member counts
  // with its last value, the number 1, so the earlier valid array does not save the document.
  const std::vector<Case> cases = {
      {parse_chatgpt_conversations, "[{", "ChatGPT JSON parse error: parse error at line 1"},
      {parse_chatgpt_conversations, "{\"a\": 1}",
       "ChatGPT conversation JSON must be a top-level array"},
      {parse_chatgpt_conversations, "\"x\"", "ChatGPT conversation JSON must be a top-level array"},
      {parse_chatgpt_conversations, "[\"\xff\"]", "ChatGPT JSON parse error: "},
      {parse_chatgpt_conversations, std::string(600, '[') + std::string(600, ']'),
       "ChatGPT JSON parse error: the document nests deeper than 512 levels"},
      {parse_claude_conversations, "[1,]", "Claude JSON parse error: "},
      {parse_claude_conversations, "{}", "Claude conversations.json must be a top-level array"},
      {parse_grok_conversations, "{", "Grok JSON parse error: "},
      {parse_grok_conversations, "[]", "Grok prod-grok-backend.json must contain conversations[]"},
      {parse_grok_conversations, R"({"conversations": {}})",
       "Grok prod-grok-backend.json must contain conversations[]"},
      {parse_grok_conversations, R"({"conversations": [], "conversations": 1})",
       "Grok prod-grok-backend.json must contain conversations[]"},
  };
  for (const Case& c : cases) {
    auto read = c.parse(c.text, {});
    // Prints a short piece of the input, since the nesting case alone is 1,200 brackets long.
    ASSERT_FALSE(read) << c.text.substr(0, 40);
    EXPECT_TRUE(read.error().starts_with(c.error_start)) << read.error();
  }
}

TEST(ClaudeJson, MessagesInArrayOrderTrimmed) {
  // Five messages go in and three come out: the blank one and the one without text are dropped.
  // The parent_message_uuid values play no part, so a message from another branch stays where the
  // array has it.
  auto read = parse_claude_conversations(R"([
    {"name": "Chat", "created_at": "2024-01-01T00:00:00Z", "chat_messages": [
      {"sender": "human", "text": "  hi  ", "created_at": "2024-01-01T00:00:01Z",
       "parent_message_uuid": "root"},
      {"text": "answer"},
      {"sender": "assistant", "text": "   "},
      {"sender": "human"},
      {"sender": "assistant", "text": "other branch", "parent_message_uuid": "x"}]},
    {"name": 3, "chat_messages": "none"}])");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  const auto& c = (*read)[0];
  EXPECT_EQ(c.title, "Chat");
  EXPECT_EQ(c.created_at, "2024-01-01T00:00:00Z");
  ASSERT_EQ(c.messages.size(), 3u);
  EXPECT_EQ(c.messages[0], (ImportedMessage{"user", "hi", "2024-01-01T00:00:01Z"}));
  // This message has neither sender nor time. The sender defaults to the assistant and the time to
  // that of its conversation, 00:00:00, not to the current time.
  EXPECT_EQ(c.messages[1], (ImportedMessage{"assistant", "answer", "2024-01-01T00:00:00Z"}));
  EXPECT_EQ(c.messages[2].content, "other branch");
  EXPECT_EQ((*read)[1].title, "Untitled Claude conversation");
  EXPECT_TRUE((*read)[1].messages.empty());
}

TEST(GrokJson, ResponsesSortedByTimeText) {
  // The responses stand out of order and in two shapes, with and without a "response" wrapper, and
  // both shapes must be read. Times are 3000, 1000 and 2000 ms, with the last already written as
  // text; once all are in the same text form, sorting them as text is sorting by time. The blank
  // message is dropped, so four of the five remain.
  auto read = parse_grok_conversations(R"({"other": [1, 2], "conversations": [
    {"conversation": {"title": "G", "create_time": {"$date": {"$numberLong": "1000"}}},
     "responses": [
       {"response": {"message": "third", "sender": "assistant",
                     "create_time": {"$date": {"$numberLong": "3000"}}}},
       {"response": {"message": "first", "sender": "human",
                     "create_time": {"$date": {"$numberLong": "1000"}}}},
       {"message": " second ", "sender": "Grok", "create_time": "1970-01-01T00:00:02+00:00"},
       {"response": {"message": "  "}},
       {"response": {"message": "same as conversation"}}]},
    {"responses": 5}]})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  const auto& c = (*read)[0];
  EXPECT_EQ(c.title, "G");
  EXPECT_EQ(c.created_at, "1970-01-01T00:00:01+00:00");
  ASSERT_EQ(c.messages.size(), 4u);
  EXPECT_EQ(c.messages[0], (ImportedMessage{"user", "first", "1970-01-01T00:00:01+00:00"}));
  // Equal times keep their order in the file.
  EXPECT_EQ(c.messages[1].content, "same as conversation");
  EXPECT_EQ(c.messages[2], (ImportedMessage{"assistant", "second", "1970-01-01T00:00:02+00:00"}));
  EXPECT_EQ(c.messages[3].content, "third");
  EXPECT_EQ((*read)[1].title, "Untitled Grok conversation");

  // The first list has an element to give before the second list shows up, so a parser that hands
  // out elements as it reads must drop what it has taken when the member comes again.
  auto last_wins = parse_grok_conversations(
      R"({"conversations": [{"conversation": {"title": "old"}}], "conversations": []})");
  ASSERT_TRUE(last_wins) << last_wins.error();
  EXPECT_TRUE(last_wins->empty());
}

// ---- container forms ------------------------------------------------------------------------

class ExportFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the tests can use the same file names,
  // such as export.zip, without sharing them through this member.
  TempDir dir_;
  // A conversations file with one conversation. The title is what tells the tests which file a
  // conversation was read from, and in what order.
  std::string chatgpt_json(const std::string& title) {
    return json::array({chatgpt_conversation(title)}).dump();
  }
};

TEST_F(ExportFiles, ChatGptZipReadsEveryConversationFileInNameOrder) {
  const auto zip = dir_ / "export.zip";
  // The entries are written out of order on purpose. The reader sorts by entry name, so 001 comes
  // before 002, and "deep/" after both because "d" follows "c". notes.txt has to be passed over.
  write_zip(zip, {{"conversations-002.json", chatgpt_json("second")},
                  {"deep/Conversations.JSON", chatgpt_json("upper")},
                  {"conversations-001.json", chatgpt_json("first")},
                  {"notes.txt", "x"}});
  auto read = read_chatgpt_export(zip);
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> titles;
  for (const auto& c : read->conversations) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "upper"}));
  EXPECT_EQ(titles.size(), 3u);
  // The archive itself is the source for media, and no temporary copy is held, because the
  // conversations were found directly inside it.
  EXPECT_EQ(read->media_source, zip);
  EXPECT_FALSE(read->temporary);
}

TEST_F(ExportFiles, NamesWithPatternCharactersAndDashesAreReadAsListed) {
  // The archive's own path holds "[" and its entries hold pattern characters and a leading dash.
  const auto zip = dir_ / "chat[1].zip";
  // A decoy. Taken as a pattern, "chat[1].zip" matches "chat1.zip", so a reader that expands
  // patterns would open this file and fail.
  write_file(dir_ / "chat1.zip", "not the export");
  // "-conversations-*?.json" holds an empty list, so two conversations are expected whatever is
  // made of that name. The order follows the names: "-" sorts before "a". The backslash is part of
  // the entry name and must not be turned into a slash, or the entry would no longer be found
  // under its listed name.
  write_zip(zip, {{"-d/conversations-[1].json", chatgpt_json("brackets")},
                  {"-conversations-*?.json", "[]"},
                  {"a\\b/conversations-x.json", chatgpt_json("backslash")}});
  auto read = read_chatgpt_export(zip);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->conversations.size(), 2u);
  EXPECT_EQ(read->conversations[0].title, "brackets");
  EXPECT_EQ(read->conversations[1].title, "backslash");
}

TEST_F(ExportFiles, NestedArchiveIsReadFromAPrivateCopyThatGoesAway) {
  const auto inner = dir_ / "inner.zip";
  write_zip(inner, {{"conversations.json", chatgpt_json("nested")}, {"a.png", "x"}});
  const auto outer = dir_ / "outer.zip";
  write_zip(outer, {{"readme.txt", "hi"}, {"Conversations__1.zip", testing::read_file(inner)}});
  // Declared outside the block so that the path outlives the read result. The result owns the
  // temporary folder, and its end at the closing brace is what removes it; the check after the
  // block relies on that order.
  std::filesystem::path copy;
  {
    auto read = read_chatgpt_export(outer);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->conversations.size(), 1u);
    EXPECT_EQ(read->conversations[0].title, "nested");
    ASSERT_TRUE(read->temporary);
    copy = read->media_source;
    EXPECT_TRUE(std::filesystem::exists(copy));
    // The copy must lie in the folder that the result owns, or the cleanup would leave it behind.
    EXPECT_EQ(copy.parent_path(), read->temporary->path());
    EXPECT_TRUE(copy.filename().string().starts_with("quillnote-chatgpt-conversations-"));
    // 32 is the length of the prefix checked just above, which leaves 20 characters for the rest
    // of the name.
    EXPECT_EQ(copy.filename().string().size(), 32u + 16u + 4u);
    // The mask keeps the read, write and execute bits and drops the others. What remains must be
    // the owner's rights alone, since the copy holds someone's private conversations and the
    // system's temporary folder is shared.
    const auto perms = std::filesystem::status(copy.parent_path()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  }
  EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));

  // A nested archive without conversation files fails, and its copy is gone at once.
  write_zip(inner, {{"other.json", "[]"}});
  // The nested name is accepted, so the archive is copied out first and its lack of conversation
  // files is noticed afterwards. That is the path on which a copy could be left behind.
  write_zip(outer, {{"chatgpt-export.zip", testing::read_file(inner)}});
  // Counted in a temporary folder of this test's own: the shared one changes under parallel tests.
  const auto own_tmp = dir_ / "tmp";
  std::filesystem::create_directories(own_tmp);
  const char* shared_tmp = std::getenv("TMPDIR");
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // setenv has changed the variable.
  const std::string kept_tmp = shared_tmp ? shared_tmp : "";
  ::setenv("TMPDIR", own_tmp.c_str(), 1);
  // temp_directory_path looks at TMPDIR, so this counts entries in the test's own folder, and so
  // does the count after the read. A leftover copy would make the second count larger.
  const auto before =
      std::distance(std::filesystem::directory_iterator(std::filesystem::temp_directory_path()),
                    std::filesystem::directory_iterator());
  auto failed = read_chatgpt_export(outer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Could not find conversations.json or conversations-*.json in ChatGPT export zip");
  const auto after =
      std::distance(std::filesystem::directory_iterator(std::filesystem::temp_directory_path()),
                    std::filesystem::directory_iterator());
  // A variable that was not set has to be removed again, since an empty TMPDIR is not the same as
  // none.
  if (shared_tmp) {
    ::setenv("TMPDIR", kept_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_LE(after, before);
}

TEST_F(ExportFiles, ChatGptFolderForms) {
  const auto folder = dir_ / "export";
  std::filesystem::create_directories(folder / "sub" / "deeper");
  // The search goes below the top level: the archive is two folders down. It can be opened where
  // it lies, so media_source is its own path and not a copy, unlike an archive nested in another
  // archive.
  write_zip(folder / "sub" / "deeper" / "Conversations__7.zip",
            {{"conversations.json", chatgpt_json("in folder")}});
  auto nested = read_chatgpt_export(folder);
  ASSERT_TRUE(nested) << nested.error();
  ASSERT_EQ(nested->conversations.size(), 1u);
  EXPECT_EQ(nested->media_source, folder / "sub" / "deeper" / "Conversations__7.zip");

  // Split files directly in the folder come before a nested archive.
  write_file(folder / "conversations-001.json", chatgpt_json("split 1"));
  // Written after 001 but expected first, which shows that the files are taken by name and not by
  // the order in which they were made.
  write_file(folder / "conversations-000.json", chatgpt_json("split 0"));
  auto split = read_chatgpt_export(folder);
  ASSERT_TRUE(split) << split.error();
  ASSERT_EQ(split->conversations.size(), 2u);
  EXPECT_EQ(split->conversations[0].title, "split 0");
  EXPECT_EQ(split->media_source, folder);

  // The folder now holds all three forms at once. conversations.json comes ahead of the split
  // files, which in turn came ahead of the nested archive.
  write_file(folder / "conversations.json", chatgpt_json("direct"));
  auto direct = read_chatgpt_export(folder);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->conversations[0].title, "direct");
  EXPECT_EQ(direct->media_source, folder);

  // Links back up the tree are not walked, and a link to a folder is no archive.
  const auto loop = dir_ / "loop";
  std::filesystem::create_directories(loop / "a");
  // self points at loop, and a/up leads from loop/a back to loop. A walk that followed either
  // would go round without end.
  std::filesystem::create_directory_symlink(".", loop / "self");
  std::filesystem::create_directory_symlink("..", loop / "a" / "up");
  // The name fits a nested archive but the target is a folder, and Conversations__7.zip lies below
  // that target. If the link were followed, the read would succeed and the check for failure would
  // catch it.
  std::filesystem::create_directory_symlink(folder / "sub", loop / "conversations-link.zip");
  auto none = read_chatgpt_export(loop);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not find a ChatGPT Conversations__*.zip file in export directory");

  // A folder whose own name says chatgpt takes any archive below it.
  const auto named = dir_ / "chatgpt-download";
  std::filesystem::create_directories(named);
  // data.zip says nothing of its content by name; it is taken because the folder chosen for the
  // import is called chatgpt-download.
  write_zip(named / "data.zip", {{"conversations.json", chatgpt_json("any")}});
  auto any = read_chatgpt_export(named);
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ(any->conversations[0].title, "any");
}

TEST_F(ExportFiles, PlainFilesAndReadFaults) {
  const auto plain = dir_ / "conversations.json";
  write_file(plain, chatgpt_json("plain"));
  auto read = read_chatgpt_export(plain);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->media_source, plain);

  // Unlike the syntax cases, these compare the whole error text, so a change of wording in a
  // reader has to be made here as well.
  struct Case {
    std::function<Result<ExportRead>(const std::filesystem::path&, const ImportWatch&)> reader;
    std::filesystem::path path;
    std::string error;
  };
  // E9 is "é" in Latin-1, but in UTF-8 it opens a sequence that the closing quote then breaks. The
  // bytes are [, ", c, a, f and E9, which puts the bad one at index 5, the number the zip case
  // below reports. Plain files and zip entries word this fault differently.
  write_file(dir_ / "latin1.json", "[\"caf\xe9\"]");
  write_zip(dir_ / "latin1.zip", {{"conversations.json", "[\"caf\xe9\"]"}});
  write_zip(dir_ / "empty.zip", {{"readme.txt", "x"}});
  // The Claude reader wants conversations.json at the top of the archive. Under data/ it is not
  // found, though a ChatGPT archive may hold the same name at any depth.
  write_zip(dir_ / "claude-nested.zip", {{"data/conversations.json", "[]"}});
  write_file(dir_ / "broken.zip", "PK not really");
  std::filesystem::create_directories(dir_ / "claude-folder");
  // The path's extension chooses the way in: missing.zip fails as an archive, while missing.json
  // and the bare name "nowhere" fail as plain files. A folder is no valid form for Claude, so
  // reading it ends in the system's own "Is a directory".
  const std::vector<Case> cases = {
      {read_chatgpt_export, dir_ / "missing.json",
       "Failed to read file: No such file or directory (os error 2)"},
      {read_claude_export, dir_ / "missing.json",
       "Failed to read file: No such file or directory (os error 2)"},
      {read_grok_export, dir_ / "latin1.json",
       "Failed to read file: stream did not contain valid UTF-8"},
      {read_chatgpt_export, dir_ / "latin1.zip",
       "Zip entry is not UTF-8 JSON: invalid utf-8 sequence of 1 bytes from index 5"},
      {read_chatgpt_export, dir_ / "empty.zip",
       "Could not find conversations.json, conversations-*.json, or nested Conversations__*.zip in "
       "ChatGPT export"},
      {read_chatgpt_export, dir_ / "missing.zip", "Failed to list zip entries: No such file"},
      {read_claude_export, dir_ / "broken.zip", "Failed to list zip entries: Not a zip archive"},
      {read_claude_export, dir_ / "claude-nested.zip",
       "Failed to read conversations.json from zip: No such file"},
      {read_claude_export, dir_ / "claude-folder",
       "Failed to read file: Is a directory (os error 21)"},
      {read_grok_export, dir_ / "empty.zip", "Could not find prod-grok-backend.json in zip"},
      {read_chatgpt_export, dir_ / "nowhere",
       "Failed to read file: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto failed = c.reader(c.path, {});
    ASSERT_FALSE(failed) << c.path;
    EXPECT_EQ(failed.error(), c.error) << c.path;
  }
}

TEST_F(ExportFiles, ClaudeAndGrokArchives) {
  const auto claude = dir_ / "claude.zip";
  write_zip(claude, {{"conversations.json", R"([{"name": "C", "chat_messages": [{"text": "x"}]}])"},
                     {"memories.json", R"({"conversations_memory": "likes tea"})"}});
  auto read = read_claude_export(claude);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->conversations.size(), 1u);
  ASSERT_TRUE(read->memory_text);
  // Looks for the remembered words inside the text and leaves its exact layout open.
  EXPECT_NE(read->memory_text->find("likes tea"), std::string::npos);

  // The memories are an extra. A file that is not UTF-8 costs the memory text, not the import, so
  // the read still succeeds and memory_text stays unset.
  write_zip(claude, {{"conversations.json", "[]"}, {"memories.json", "\xff"}});
  auto unreadable_memory = read_claude_export(claude);
  ASSERT_TRUE(unreadable_memory) << unreadable_memory.error();
  EXPECT_FALSE(unreadable_memory->memory_text);

  const auto grok = dir_ / "grok.zip";
  // The .bak entry stands first and begins with the same name. Taking it would fail, because "{}"
  // has no conversations list, so the reader must match the end of the entry name and not just
  // find the name within it. The folders in front do not matter.
  write_zip(grok, {{"ttl/30d/export/prod-grok-backend.json.bak", "{}"},
                   {"ttl/30d/export/prod-grok-backend.json", R"({"conversations": [{}]})"}});
  auto g = read_grok_export(grok);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->conversations.size(), 1u);
}

TEST_F(ExportFiles, ArchivesThatExpandPastTheLimitsAreRefused) {
  // 64 MiB of zeros compress about a thousand times: a bomb by its ratio.
  const auto bomb = dir_ / "bomb.zip";
  write_zip(bomb, {{"conversations.json", std::string(64u << 20, ' ')}});
  auto read = read_chatgpt_export(bomb);
  ASSERT_FALSE(read);
  // The ratio itself sits between the two checked parts of the message. It is left unchecked
  // because it depends on how well the zip library compresses the blanks.
  EXPECT_TRUE(
      read.error().starts_with("Failed to list zip entries: the entry conversations.json "
                               "would expand "))
      << read.error();
  EXPECT_TRUE(read.error().ends_with("times its compressed size; refusing the archive"));

  // Central directories that claim more than an import reads: one JSON file past 1 GiB, and
  // entries that together pass 8 GiB. Nothing is read or written for either. A stored entry of
  // noise gives the first archive a size its claimed expansion is not a bomb's ratio of.
  const auto claims = [&](const std::filesystem::path& path, int entries, std::uint32_t size,
                          std::size_t noise_bytes) {
    // Writes a real archive with tiny entries, then overwrites the sizes in its central directory.
    // That tests the limits on claimed sizes without making gigabytes of data.
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < entries; ++i)
      list.push_back({"conversations-" + std::to_string(i) + ".json", "[]"});
    std::string noise(noise_bytes, '\0');
    unsigned seed = 1;
    for (char& byte : noise) {
      // A linear congruential generator with a fixed seed, so the noise is the same on each run.
      // The unsigned arithmetic wraps by definition, and the top byte is used because the low bits
      // of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<char>(seed >> 24);
    }
    list.push_back({"noise.bin", noise});
    write_zip(path, list, false);
    std::string bytes = testing::read_file(path);
    // PK 01 02 opens each record of the central directory. Within a record the compressed size is
    // at offset 20, the full size at 24, the name length at 28 and the name at 46; all numbers are
    // stored with the low byte first.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
         at = bytes.find("PK\x01\x02", at + 4)) {
      const std::size_t name_length = static_cast<unsigned char>(bytes[at + 28]) |
                                      static_cast<unsigned char>(bytes[at + 29]) << 8;
      // compare gives 0 on a match, so the noise entry is skipped and keeps its true size.
      if (!bytes.compare(at + 46, name_length, "noise.bin")) continue;
      // Both sizes get the same value, which is what a stored entry has, so no single entry looks
      // like a bomb by its own ratio. 0x50000000 is written as the bytes 00 00 00 50.
      for (int field : {20, 24}) {
        for (int b = 0; b < 4; ++b)
          bytes[at + field + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
      }
    }
    write_file(path, bytes);
  };
  // 0x50000000 is 1,342,177,280 bytes, or 1.25 GiB: over the limit for one JSON file and well
  // under the total. With 16 MiB of noise the archive claims about 80 times its size, which lets
  // it open, so the refusal comes from reading the entry.
  claims(dir_ / "big-json.zip", 1, 0x50000000u, 16u << 20);
  auto big = read_chatgpt_export(dir_ / "big-json.zip");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(),
            "Failed to read conversations-0.json from zip: the entry expands to 1342177280 bytes, "
            "more than the 1 GiB an import reads");
  // Three entries of 3 GiB claim 9 GiB, past the total of 8, while each still fits the 32-bit size
  // field. No noise is needed: the total is reported ahead of the archive's ratio.
  claims(dir_ / "big-total.zip", 3, 0xC0000000u, 0);
  auto total = read_chatgpt_export(dir_ / "big-total.zip");
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error(),
            "Failed to list zip entries: the entries would expand to more than 8 GiB; refusing the "
            "archive");

  // A small file of blanks compresses as well, but is below the size where the ratio counts.
  write_zip(bomb, {{"conversations.json", "[" + std::string(512u << 10, ' ') + "]"}});
  auto small = read_chatgpt_export(bomb);
  ASSERT_TRUE(small) << small.error();
}

TEST_F(ExportFiles, BombsBelowTheSizeOfOneLargeEntryAreRefused) {
  // Blanks compress about a thousand times. Each archive below stays far under the 8 GiB total.
  const std::string mib_and_more(2u << 20, ' ');
  // One byte short of 1 MiB. On its own such an entry is too small for the ratio check on entries;
  // 48 of them come to 50,331,600 bytes, and it is the check on the whole archive that has to
  // catch them.
  const std::string under_a_mib((1u << 20) - 1, ' ');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string refusal_start;  // empty: the archive opens
  };
  std::vector<std::pair<std::string, std::string>> many_small;
  for (int i = 0; i < 48; ++i)
    many_small.push_back({"conversations-" + std::to_string(i) + ".json", under_a_mib});
  const Case cases[] = {
      {"one entry of a few MiB",
       {{"conversations.json", mib_and_more}},
       "Failed to list zip entries: the entry conversations.json would expand "},
      {"many entries each under the entry floor", many_small,
       "Failed to list zip entries: the archive would expand "},
      {"one small entry of blanks", {{"conversations.json", std::string(300u << 10, ' ')}}, ""},
  };
  for (const Case& c : cases) {
    const auto path = dir_ / "archive.zip";
    write_zip(path, c.entries);
    // Opens the archive directly, so the refusal is shown to come before any entry is read. That
    // is also why the contents need not be JSON.
    auto opened = ZipArchive::open(path);
    if (c.refusal_start.empty()) {
      EXPECT_TRUE(opened) << c.what << ": " << opened.error();
      continue;
    }
    ASSERT_FALSE(opened) << c.what;
    EXPECT_TRUE(opened.error().starts_with(c.refusal_start)) << c.what << ": " << opened.error();
    // The two endings belong to the two checks: one speaks of the whole archive, the other of a
    // single entry's compressed size.
    EXPECT_TRUE(opened.error().ends_with(" its size; refusing the archive") ||
                opened.error().ends_with(" its compressed size; refusing the archive"))
        << opened.error();
  }
}

// Export-shaped text: conversations of a few turns of filler prose, as the library's generated
// exports are built, compressed the way an export's maker would.
std::string export_like_text(std::size_t bytes) {
  // The modulus 18 in the loop below is the length of this list; change both together, or words
  // are left out or read past the end.
  static const char* kWords[] = {"plan",   "launch", "budget", "review", "garden", "python",
                                 "design", "memory", "travel", "coffee", "market", "signal",
                                 "query",  "index",  "thread", "answer", "window", "rocket"};
  unsigned seed = 7;
  std::string text = "[";
  // The size is checked between conversations, so the text always closes properly and runs past
  // the requested size by up to one conversation.
  for (int c = 0; text.size() < bytes; ++c) {
    text += c ? ",{" : "{";
    text += "\"title\":\"Conversation " + std::to_string(c) +
            "\",\"create_time\":" + std::to_string(1700000000 + c * 100) + ",\"mapping\":{";
    for (int m = 0; m < 15; ++m) {
      text += m ? ",\"n" : "\"n";
      text += std::to_string(m) + "\":{\"message\":{\"author\":{\"role\":\"" +
              (m % 2 ? "assistant" : "user") + "\"},\"content\":{\"content_type\":\"text\"," +
              "\"parts\":[\"";
      // Counts a word and one separator, not the extra full stop. Words have 4 to 6 letters, so
      // the count ends between 1200 and 1206, and the text is a little longer than that.
      for (std::size_t part = 0; part < 1200;) {
        seed = seed * 1103515245u + 12345u;
        const char* word = kWords[(seed >> 16) % 18];
        text += word;
        text += (seed >> 8) % 11 == 0 ? ". " : " ";
        part += std::strlen(word) + 1;
      }
      text += "\"]}}}";
    }
    // n14 is the last of the 15 messages written above, so it has to follow that loop's bound.
    text += "},\"current_node\":\"n14\"}";
  }
  text += "]";
  return text;
}

TEST_F(ExportFiles, AGeneratedExportOf150MbPassesEveryArchiveLimit) {
  // A large export comes split into conversations-NNN.json files. One is deflated (the slow part
  // on text like this) and its compressed bytes copied into the archive under fifteen names.
  const auto part = dir_ / "part.zip";
  const std::string text = export_like_text(10'000'000);
  write_zip(part, {{"conversations-000.json", text}});
  const auto path = dir_ / "export.zip";
  {
    // The source archive has to stay open until zip_close has written the new one, because libzip
    // reads the copied data at that point. The block gives that order: close first, then the
    // source is discarded at the brace. Discarding suits an archive opened read-only, as there is
    // nothing to save.
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> source(
        zip_open(part.c_str(), ZIP_RDONLY, &error), &zip_discard);
    ASSERT_NE(source, nullptr) << error;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (int i = 0; i < 15; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "conversations-%03d.json", i);
      // Entry 0 of the source, from its start, with -1 for its whole length. Once zip_file_add
      // succeeds the archive owns this source, so the test must not free it.
      zip_source_t* copy = zip_source_zip(archive, source.get(), 0, 0, 0, -1);
      ASSERT_NE(copy, nullptr) << zip_strerror(archive);
      ASSERT_GE(zip_file_add(archive, name, copy, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
  }
  auto opened = ZipArchive::open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::uint64_t expanded = 0;
  for (const ZipEntry& entry : opened->entries()) expanded += entry.size;
  // Fifteen entries of at least 10,000,000 bytes each.
  EXPECT_GE(expanded, 150'000'000u);
  // Well inside the bound, not just under it: real exports compress less than filler prose.
  EXPECT_LT(expanded / std::filesystem::file_size(path), kMaxCompressionRatio / 4);

  // Every entry passes the read's own limits too; parsing 150 MB is the reader's business, and
  // its figures are the library bench's.
  for (const ZipEntry& entry : opened->entries()) {
    // The read checks the entry against the limit for one JSON file, and the comparison with the
    // original text proves that the copied compressed bytes came through whole.
    auto bytes = opened->read(entry, kMaxJsonEntryBytes);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, text) << entry.name;
  }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Damaged compressed bytes are the archive's fault, reported in the archive's words: never
// handed on as text for the JSON parser to stumble over.
TEST_F(ExportFiles, DamagedDeflateDataIsAnArchiveError) {
  std::string text = "[";
  // 200 conversations give enough compressed data for the three kinds of damage to fall inside it.
  for (int i = 0; i < 200; ++i) text += (i ? "," : "") + chatgpt_json("Title " + std::to_string(i));
  text += "]";
  const auto zip = dir_ / "export.zip";
  write_zip(zip, {{"conversations.json", text}});
  const std::string good = testing::read_file(zip);
  // The local header: 30 bytes, then the name and the extra field, then the compressed bytes.
  const auto u16 = [&](std::size_t at) {
    // Reads two bytes with the low one first. The cast to unsigned char matters: where char is
    // signed, a byte of 0x80 or more would turn into a huge number.
    return static_cast<std::size_t>(static_cast<unsigned char>(good[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(good[at + 1])) << 8;
  };
  // Offsets 26 and 28 of the local header hold the lengths of the name and the extra field. Both
  // have to be added, or the damage would hit the header and test something else.
  const std::size_t data_start = 30 + u16(26) + u16(28);
  // With a single entry, the first central directory record follows its data, so the distance to
  // it gives the size.
  const std::size_t data_size = good.find("PK\x01\x02") - data_start;
  // Keeps the damage in bounds. At 200 bytes the 64-byte run would cover 66 to 129, and
  // subtracting 4 cannot go below zero.
  ASSERT_GT(data_size, 200u);
  struct Damage {
    const char* what;
    std::size_t at;
    std::size_t length;
  };
  const Damage damages[] = {
      {"one byte flipped in the middle", data_size / 2, 1},
      {"a run of bytes zeroed", data_size / 3, 64},
      {"the last bytes flipped", data_size - 4, 4},
  };
  for (const Damage& damage : damages) {
    // Starts from the intact archive each time, so the damages do not add up.
    std::string bad = good;
    for (std::size_t i = 0; i < damage.length; ++i) {
      // XOR with a value other than zero changes every byte it touches, whatever was there, so no
      // damage can turn out to be none.
      bad[data_start + damage.at + i] = static_cast<char>(bad[data_start + damage.at + i] ^ 0x5a);
    }
    write_file(zip, bad);
    auto read = read_chatgpt_export(zip);
    ASSERT_FALSE(read) << damage.what;
    EXPECT_TRUE(read.error().starts_with("Failed to read conversations.json from zip: "))
        << damage.what << ": " << read.error();
    // The search is for capitals, so the file name conversations.json in the message does not trip
    // it; the parser's own errors say "JSON parse error".
    EXPECT_EQ(read.error().find("JSON"), std::string::npos) << damage.what << ": " << read.error();
  }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(StreamJsonArray, TakesTheElementsOfTheChosenArrayOnly) {
  struct Case {
    std::string text;
    std::string member;
    std::string taken;  // the elements taken, as one array
    bool found;
  };
  // 512 nested arrays, the deepest the parser lets through; the 600 in the fault cases above are
  // refused. Cutting off the outer pair leaves the one element that should be taken, with 511
  // levels.
  const std::string deepest = std::string(512, '[') + std::string(512, ']');
  const std::vector<Case> cases = {
      {R"([1, {"a": [2, {"b": null}]}, "x", [], {}])", "", R"([1,{"a":[2,{"b":null}]},"x",[],{}])",
       true},
      {R"({"x": [9], "conversations": [{"k": 1}, 2], "y": {"conversations": [5]}})",
       "conversations", R"([{"k":1},2])", true},
      {R"([{"conversations": [1]}])", "conversations", "[]", false},
      {R"({"conversations": {"a": [1]}})", "conversations", "[]", false},
      {R"({"conversations": 7})", "conversations", "[]", false},
      {R"({"a": [1]})", "", "[]", false},
      {"3", "", "[]", false},
      // A repeated member of an element: the last one counts.
      {R"([{"b": 1, "b": [2]}])", "", R"([{"b":[2]}])", true},
      {R"([1.5, -2, 18446744073709551615, true, "\u00e9"])", "",
       R"([1.5,-2,18446744073709551615,true,"é"])", true},
      // The deepest nesting let through: 512 containers.
      {deepest, "", json::array({json::parse(deepest.substr(1, deepest.size() - 2))}).dump(), true},
  };
  for (const Case& c : cases) {
    json taken = json::array();
    auto found = stream_json_array(
        c.text, c.member,
        [&](json&& element) {
          taken.push_back(std::move(element));
          return true;
        },
        [&] { taken = json::array(); });
    ASSERT_TRUE(found) << c.text.substr(0, 60) << ": " << found.error();
    EXPECT_EQ(*found, c.found) << c.text.substr(0, 60);
    EXPECT_EQ(taken.dump(), c.taken) << c.text.substr(0, 60);
  }
}

TEST(StreamJsonArray, ElementsCountedFromTheStructureAlone) {
  // Commas and brackets inside strings or nested values must not count. The escape case needs
  // care: in "b\\" the quote after the two backslashes closes the string, since the second
  // backslash is itself the escaped one. A scan that took each quote after a backslash as escaped
  // would run on into the next element.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"[]", 0},
      {" [ \n ] ", 0},
      {"[1]", 1},
      {R"([{"a": [1, 2, {"b": ","}]}, "x,y", [3, 4]])", 3},
      // Escaped quotes and backslashes inside strings.
      {R"(["a\"],[", "b\\", "c\\\"d,"])", 3},
      {R"({"conversations": [1, 2]})", 0},
      {"5", 0},
      {"", 0},
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(count_top_level_elements(text), count) << text;
  }
  // The list under a member of the top-level object, as a Grok data file holds it.
  const std::vector<std::pair<std::string, std::int64_t>> members = {
      {R"({"conversations": [{"a": ","}, 2, [3, 4]]})", 3},
      {R"({"x": {"conversations": [1, 2]}, "conversations" : [1]})", 1},
      {R"({"other": "conversations", "conversations": []})", 0},
      {R"({"conversations": {"a": 1}})", 0},
      {R"([{"conversations": [1, 2]}])", 0},
      {R"({"conversations)", 0},
  };
  for (const auto& [text, count] : members) {
    EXPECT_EQ(count_member_elements(text, "conversations"), count) << text;
  }
}

TEST(StreamJsonArray, StopsWhereTakeSaysSo) {
  int taken = 0;
  // The syntax fault after the stop is never reached.
  auto found = stream_json_array(
      "[1, 2, 3, oops", "",
      [&](json&&) {
        // The first call returns true, as 1 is below 2, and the second returns false and ends the
        // read. Being stopped is still a success, and the result is true because the array was
        // found.
        ++taken;
        return taken < 2;
      },
      [] {});
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(*found);
  EXPECT_EQ(taken, 2);
}

// One conversation of 200,000 nodes in a chain: read in time linear in its size (a parser that
// walks the mapping again after each member does not finish this in minutes).
TEST(ChatGptJson, AConversationOf200000NodesIsRead) {
  constexpr int kNodes = 200000;
  std::string text = R"([{"title": "Long", "current_node": "n)" + std::to_string(kNodes - 1) +
                     R"(", "mapping": {)";
  // Builds the chain n0 to n199999, where each node after the first names the one before it as
  // parent. The walk from current_node has to go back over 199,999 links, so it must not use a
  // level of recursion for each or search the nodes seen so far one by one.
  for (int i = 0; i < kNodes; ++i) {
    const std::string id = std::to_string(i);
    if (i > 0) text += ',';
    text += "\"n" + id + "\": {" +
            (i > 0 ? "\"parent\": \"n" + std::to_string(i - 1) + "\", " : "") +
            R"("message": {"author": {"role": ")" + (i % 2 ? "assistant" : "user") +
            R"("}, "content": {"parts": ["m)" + id + "\"]}}}";
  }
  text += "}}]";
  auto read = parse_chatgpt_conversations(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  const auto& messages = (*read)[0].messages;
  // The roles alternate between user and assistant, both of which are kept, so no node may be
  // missing. n0 is even and the user's; n199999 is odd and the assistant's.
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kNodes));
  EXPECT_EQ(messages.front().content, "m0");
  EXPECT_EQ(messages.front().role, "user");
  EXPECT_EQ(messages.back().content, "m" + std::to_string(kNodes - 1));
  EXPECT_EQ(messages.back().role, "assistant");
}

}  // namespace
}  // namespace qm
