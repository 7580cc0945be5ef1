// The Claude export: conversations.json at the top of the archive (or a plain JSON file), and
// beside it, in an archive, memories.json with the account's saved memory.

#include "library/export_reader.h"
#include "library/library_text.h"
#include "platform/time_text.h"

namespace qm {
namespace {

// Reads a Claude export into conversations and, from a zip, the text of its saved memory.
// read_claude_export gets the JSON text from the archive or the plain file, and
// parse_claude_conversations streams it, turning one array element at a time into a conversation.
// The conversations are required and any error in them fails the import, while the memory is
// optional.
constexpr std::string_view kClaudeProvider = "claude";

// Messages are read in array order: a conversation with branches comes out as the one list the
// export stores.
ImportedConversation read_claude_conversation(const nlohmann::json& element) {
  ImportedConversation conversation;
  const std::string* name = json_string_member(element, "name");
  conversation.title = name ? *name : "Untitled Claude conversation";
  const std::string* created = json_string_member(element, "created_at");
  // Times are taken over as the export writes them, without a check or a change of format.
  conversation.created_at = created ? *created : now_rfc3339_offset();
  const nlohmann::json* messages = json_member(element, "chat_messages");
  if (messages == nullptr || !messages->is_array()) return conversation;
  for (const nlohmann::json& message : *messages) {
    const std::string* text = json_string_member(message, "text");
    if (text == nullptr) continue;
    // The trimmed text is what gets stored, and a message of nothing but white space is skipped.
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) continue;
    const std::string* sender = json_string_member(message, "sender");
    const std::string* time = json_string_member(message, "created_at");
    // A message without a sender counts as the assistant's, and "human" becomes "user". A missing
    // time falls back to the conversation's, so such messages share one time instead of each
    // getting the moment of import.
    conversation.messages.push_back(
        {normalize_import_role(kClaudeProvider, sender ? std::string_view(*sender) : "assistant"),
         std::string(trimmed), time ? *time : conversation.created_at});
  }
  return conversation;
}

}  // namespace

Result<std::vector<ImportedConversation>> parse_claude_conversations(std::string_view text,
                                                                     const ImportWatch& watch) {
  std::vector<ImportedConversation> conversations;
  auto found = stream_json_array(
      text, "",
      [&](nlohmann::json&& element) {
        return keep_conversation(conversations, read_claude_conversation(element), watch);
      },
      [] {});
  // A cancelled parse stops early yet reports success, so this test must come before the result is
  // looked at.
  if (watch.cancelled()) return fail(std::string(kImportCancelled));
  if (!found) return fail("Claude JSON parse error: " + found.error());
  if (!*found) return fail("Claude conversations.json must be a top-level array");
  return conversations;
}

Result<ExportRead> read_claude_export(const std::filesystem::path& path, const ImportWatch& watch) {
  ExportRead read;
  read.media_source = path;
  std::string text;
  if (is_zip_path(path)) {
    auto archive = ZipArchive::open(path);
    if (!archive) return archive.failure();
    // The name is looked up directly, without the search for numbered files or nested zips that
    // the ChatGPT reader makes.
    auto entry = archive->entry_named("conversations.json");
    if (!entry) return entry.failure();
    auto entry_text = read_zip_entry_text(*archive, **entry);
    if (!entry_text) return entry_text.failure();
    text = std::move(*entry_text);
    // A missing or unreadable memory file means the export has none.
    if (const ZipEntry* memories = archive->find("memories.json")) {
      if (auto memory_text = read_zip_entry_text(*archive, *memories)) {
        read.memory_text = std::move(*memory_text);
      }
    }
  } else {
    // A folder is not searched either: it comes this way and read_export_file_text refuses it.
    auto file_text = read_export_file_text(path, "Failed to read file: ");
    if (!file_text) return file_text.failure();
    text = std::move(*file_text);
  }
  auto conversations = parse_claude_conversations(text, watch);
  if (!conversations) return conversations.failure();
  read.conversations = std::move(*conversations);
  return read;
}

}  // namespace qm
