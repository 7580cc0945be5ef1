// The Grok export: prod-grok-backend.json, an object whose `conversations` list holds each
// conversation with its responses; times may be MongoDB-style {"$date": ...} values.

#include <algorithm>

#include "library/export_reader.h"
#include "library/library_text.h"
#include "platform/time_text.h"

namespace qm {
namespace {

constexpr std::string_view kGrokProvider = "grok";
constexpr std::string_view kDataFile = "prod-grok-backend.json";

// Missing or mistyped fields get fallbacks instead of failing, so one odd conversation does not
// stop the whole import.
ImportedConversation read_grok_conversation(const nlohmann::json& element) {
  ImportedConversation conversation;
  // A null value that stands in for a missing header: the member lookups below then answer null
  // without checks of their own.
  static const nlohmann::json kNothing;
  const nlohmann::json* header = json_member(element, "conversation");
  if (header == nullptr) header = &kNothing;
  const std::string* title = json_string_member(*header, "title");
  conversation.title = title ? *title : "Untitled Grok conversation";
  const nlohmann::json* created = json_member(*header, "create_time");
  conversation.created_at = created ? parse_export_timestamp(*created) : now_rfc3339_offset();
  const nlohmann::json* responses = json_member(element, "responses");
  // A conversation without a response list is still returned, with no messages; the import writer
  // makes no thread for it.
  if (responses == nullptr || !responses->is_array()) return conversation;
  for (const nlohmann::json& item : *responses) {
    const nlohmann::json* inner = json_member(item, "response");
    // The fields may sit under a `response` key or directly in the list item; both shapes are read
    // the same way.
    const nlohmann::json& response = inner ? *inner : item;
    const std::string* message = json_string_member(response, "message");
    if (message == nullptr) continue;
    // A view into the parsed element, which is why the text is copied into the message below.
    const std::string_view trimmed = trim_unicode(*message);
    if (trimmed.empty()) continue;
    const std::string* sender = json_string_member(response, "sender");
    const nlohmann::json* time = json_member(response, "create_time");
    // A response without a sender counts as the assistant's, and one without a time takes the
    // conversation's, so it still has a place in the sort.
    conversation.messages.push_back(
        {normalize_import_role(kGrokProvider, sender ? std::string_view(*sender) : "assistant"),
         std::string(trimmed), time ? parse_export_timestamp(*time) : conversation.created_at});
  }
  // By the time text, byte order: responses listed newest first come out oldest first.
  std::stable_sort(conversation.messages.begin(), conversation.messages.end(),
                   [](const ImportedMessage& a, const ImportedMessage& b) {
                     // The sort is stable, so responses with equal time texts, including those
                     // that took the conversation's time, keep their listed order.
                     return a.created_at < b.created_at;
                   });
  return conversation;
}

}  // namespace

Result<std::vector<ImportedConversation>> parse_grok_conversations(std::string_view text,
                                                                   const ImportWatch& watch) {
  std::vector<ImportedConversation> conversations;
  // Counting takes an extra scan of the text, so it is done only when someone receives progress; 0
  // means the total is not known.
  const std::int64_t total = watch.progress ? count_member_elements(text, "conversations") : 0;
  // If the `conversations` key is repeated, the reset callback empties the list, so conversations
  // of an earlier list are not mixed with those of the last one.
  auto found = stream_json_array(
      text, "conversations",
      [&](nlohmann::json&& element) {
        return keep_conversation(conversations, read_grok_conversation(element), total, watch);
      },
      [&] { conversations.clear(); });
  // Checked before the parse result: a cancelled parse stops early without a fault, and its
  // partial list would otherwise pass for a complete one.
  if (watch.cancelled()) return fail(std::string(kImportCancelled));
  if (!found) return fail("Grok JSON parse error: " + found.error());
  // Only a missing list is refused here; an empty one gives an empty result, which the import
  // writer refuses later.
  if (!*found) return fail("Grok prod-grok-backend.json must contain conversations[]");
  return conversations;
}

Result<ExportRead> read_grok_export(const std::filesystem::path& path, const ImportWatch& watch) {
  ExportRead read;
  read.media_source = path;
  std::string text;
  if (is_zip_path(path)) {
    auto archive = ZipArchive::open(path);
    if (!archive) return archive.failure();
    // Points into the archive's entries, so it is used only while `archive` is open in this block.
    // The first entry with a matching name wins.
    const ZipEntry* data = nullptr;
    for (const ZipEntry& entry : archive->entries()) {
      if (entry.name.ends_with(kDataFile)) {
        data = &entry;
        break;
      }
    }
    if (data == nullptr) return fail("Could not find " + std::string(kDataFile) + " in zip");
    auto entry_text = read_zip_entry_text(*archive, *data);
    if (!entry_text) return entry_text.failure();
    // Moved to the outer variable because the archive and the entry's text end with this block,
    // before parsing starts.
    text = std::move(*entry_text);
  } else {
    auto file_text = read_export_file_text(path, "Failed to read file: ");
    if (!file_text) return file_text.failure();
    text = std::move(*file_text);
  }
  auto conversations = parse_grok_conversations(text, watch);
  if (!conversations) return conversations.failure();
  read.conversations = std::move(*conversations);
  return read;
}

}  // namespace qm
