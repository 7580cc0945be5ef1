// The ChatGPT export: conversations.json (or conversations-NNN.json) as a list of conversations,
// each a mapping of nodes whose `parent` links lead from `current_node` back to the root.

#include <algorithm>
#include <unordered_set>

#include "library/export_reader.h"
#include "platform/time_text.h"

namespace qm {
namespace {

// Turns a ChatGPT export into a list of conversations, whether it comes as a folder, a zip, a zip
// inside either of these, or a plain JSON file. read_chatgpt_export tells these forms apart, and
// each of them ends in parse_chatgpt_into, which streams one JSON text and appends a conversation
// per array element. From a conversation's tree of nodes only the branch ending at the current
// node is kept. A failure in one JSON text gives up the conversations already read from the
// others. When a zip had to be unpacked from another, the result also owns the temporary folder
// holding it.
constexpr std::string_view kProvider = "chatgpt";

// The text of a message's parts: strings, and objects that carry a `text` string (voice
// conversations write {"content_type": "audio_transcription", "text": ...}); images and other
// objects are left out.
std::string parts_text(const nlohmann::json& message) {
  const nlohmann::json* content = json_member(message, "content");
  const nlohmann::json* parts = content ? json_member(*content, "parts") : nullptr;
  std::string text;
  if (parts == nullptr || !parts->is_array()) return text;
  // A flag rather than a test for empty text, because an empty string is a piece too: the parts
  // ["", "a"] give "\n\na", while a skipped image adds no separator.
  bool first = true;
  for (const nlohmann::json& part : *parts) {
    const std::string* piece =
        part.is_string() ? part.get_ptr<const std::string*>() : json_string_member(part, "text");
    if (piece == nullptr) continue;
    if (!first) text += "\n\n";
    text += *piece;
    first = false;
  }
  return text;
}

// Walks from the current node up through the parents, so messages are gathered newest first and
// reversed at the end. With a root that leads to A and A to both B and C, and C current, it
// collects C, A and answers A, C; B is left out. Without a current node or a mapping object the
// list is empty, and the conversation is still kept with its title and time.
std::vector<ImportedMessage> branch_messages(const nlohmann::json& conversation) {
  std::vector<ImportedMessage> messages;
  const std::string* current = json_string_member(conversation, "current_node");
  const nlohmann::json* mapping = json_member(conversation, "mapping");
  if (current == nullptr || mapping == nullptr || !mapping->is_object()) return messages;
  // A chain of parents that comes back to a node it passed ends there.
  std::unordered_set<std::string> visited;
  std::optional<std::string> key = *current;
  while (key && visited.insert(*key).second) {
    const nlohmann::json* node = json_member(*mapping, *key);
    // A parent that the mapping does not hold ends the walk, and the messages found up to there
    // are kept.
    if (node == nullptr) break;
    if (const nlohmann::json* message = json_member(*node, "message")) {
      const nlohmann::json* author = json_member(*message, "author");
      const std::string* role_text = author ? json_string_member(*author, "role") : nullptr;
      const std::string role = role_text ? *role_text : "unknown";
      // The role is compared as the export spells it, before normalize_import_role runs. A node
      // whose message is null has no author and so passes as "unknown", but its text is empty and
      // the next test drops it. Skipping a message never ends the walk: the parent link is still
      // followed.
      if (role != "system") {
        std::string text = parts_text(*message);
        if (!text.empty()) {
          // A create_time that is present but null gives the current time as well, since
          // epoch_seconds_to_rfc3339 answers that for anything but a number.
          const nlohmann::json* time = json_member(*message, "create_time");
          messages.push_back({role, std::move(text),
                              time ? epoch_seconds_to_rfc3339(*time) : now_rfc3339_offset()});
        }
      }
    }
    const std::string* parent = json_string_member(*node, "parent");
    // The root has no parent string, so the key becomes empty and the loop ends.
    key = parent ? std::optional<std::string>(*parent) : std::nullopt;
  }
  std::reverse(messages.begin(), messages.end());
  for (ImportedMessage& message : messages) {
    message.role = normalize_import_role(kProvider, message.role);
  }
  return messages;
}

// Only an absent or non-string title gets the placeholder; an empty string stays as the title. A
// conversation without usable messages is returned all the same, not dropped here.
ImportedConversation read_conversation(const nlohmann::json& element) {
  ImportedConversation conversation;
  const std::string* title = json_string_member(element, "title");
  conversation.title = title ? *title : "Untitled ChatGPT conversation";
  const nlohmann::json* created = json_member(element, "create_time");
  conversation.created_at = created ? epoch_seconds_to_rfc3339(*created) : now_rfc3339_offset();
  conversation.messages = branch_messages(element);
  return conversation;
}

// The folder search for a nested archive. Only real folders are entered: a link to a folder is
// neither followed nor taken as an archive, so links back up the tree cannot make it walk for
// ever.
Result<std::optional<std::filesystem::path>> find_nested_archive(
    const std::filesystem::path& folder) {
  // Folders wait on a stack while the current one is read to its end, so a match directly in a
  // folder wins over one in its subfolders. Among several matches in one folder the first in
  // directory order is taken, and that order is not sorted.
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path current = stack.back();
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(current, ec);
    if (ec) {
      // One folder that cannot be opened fails the whole search, even if another folder would have
      // held the archive.
      return fail("Failed to read export directory " + current.string() + ": " + ec.message() +
                  " (os error " + std::to_string(ec.value()) + ")");
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
      const std::filesystem::path& path = it->path();
      std::error_code kind_error;
      // symlink_status describes the link itself, so the directory test below is true for real
      // folders only.
      const auto own = it->symlink_status(kind_error);
      if (std::filesystem::is_directory(own)) {
        stack.push_back(path);
        continue;
      }
      // is_directory follows the link here, which is how a link to a folder is told from a link to
      // a file. The latter goes on to the name test and may be the archive.
      if (std::filesystem::is_symlink(own) && std::filesystem::is_directory(path, kind_error)) {
        continue;
      }
      if (is_zip_path(path) && is_nested_conversations_zip(path.string())) return {path};
    }
  }
  return std::optional<std::filesystem::path>();
}

// Appends the text's conversations to `all`, so that the progress counts across files.
Status parse_chatgpt_into(std::string_view text, std::vector<ImportedConversation>& all,
                          const ImportWatch& watch) {
  // The empty member name asks for the top-level array. That form never calls the reset function,
  // so it can do nothing.
  auto found = stream_json_array(
      text, "",
      [&](nlohmann::json&& element) {
        return keep_conversation(all, read_conversation(element), watch);
      },
      [] {});
  // Cancellation comes first because a parse stopped by keep_conversation returns success: without
  // this test a partly read list would pass as the whole export.
  if (watch.cancelled()) return fail(std::string(kImportCancelled));
  if (!found) return fail("ChatGPT JSON parse error: " + found.error());
  if (!*found) return fail("ChatGPT conversation JSON must be a top-level array");
  return {};
}

// The archive must hold the JSON files itself. A further zip inside it is not searched for, so
// nesting is followed one level deep from here.
Result<ExportRead> read_from_archive_file(const std::filesystem::path& archive_path,
                                          const ImportWatch& watch) {
  auto archive = ZipArchive::open(archive_path);
  if (!archive) return archive.failure();
  auto conversations = read_chatgpt_conversations_from_zip(*archive, watch);
  if (!conversations) return conversations.failure();
  ExportRead read;
  read.conversations = std::move(*conversations);
  // The media source is the archive the conversations came from, which may lie deeper than the
  // path the import was given.
  read.media_source = archive_path;
  return read;
}

// The nested archive is copied into a private folder of our own (never a predictable name in
// the shared temporary folder) under the name its content gives it, and read from there.
Result<ExportRead> read_nested_archive(const ZipArchive& outer, const ZipEntry& entry,
                                       const ImportWatch& watch) {
  constexpr std::string_view kWritePrefix = "Failed to write temp zip: ";
  auto folder = PrivateTempDir::create();
  if (!folder) return fail(std::string(kWritePrefix) + folder.error());
  // The final name depends on the hash, which is known only once the entry has been extracted, so
  // the bytes go to a working name first. Both names are in the same folder, so the rename moves
  // no data.
  const std::filesystem::path partial = (*folder)->path() / "nested.part";
  auto sha256 = outer.extract(entry, partial, kWritePrefix);
  if (!sha256) return sha256.failure();
  const std::filesystem::path named = (*folder)->path() / nested_archive_file_name(*sha256);
  std::error_code ec;
  std::filesystem::rename(partial, named, ec);
  if (ec) {
    return fail(std::string(kWritePrefix) + ec.message() + " (os error " +
                std::to_string(ec.value()) + ")");
  }
  auto read = read_from_archive_file(named, watch);
  if (!read) return read.failure();  // the folder goes with `folder`
  // The result takes over the folder. Without this move its destructor would delete the archive on
  // return, and media_source would name a file that is gone.
  read->temporary = std::move(*folder);
  return read;
}

// The conversations-NNN.json files directly in a folder, in ascending name order; none when
// the folder has no such file.
Result<std::optional<std::vector<ImportedConversation>>> read_split_files(
    const std::filesystem::path& folder, const ImportWatch& watch) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A folder that cannot be opened leaves the list empty and counts as having no split files; the
  // caller then goes on to the nested search, which opens the same folder and reports the error.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // is_conversations_json_name also accepts plain conversations.json, so the prefix is tested
    // separately to leave that one out.
    if (name.starts_with("conversations-") && is_conversations_json_name(name) &&
        it->is_regular_file(ec)) {
      files.push_back(it->path());
    }
  }
  if (files.empty()) return std::optional<std::vector<ImportedConversation>>();
  // The order is that of text, not of numbers: 002 comes before 010, but an unpadded 10 would come
  // before 2.
  std::sort(files.begin(), files.end());
  std::vector<ImportedConversation> all;
  for (const std::filesystem::path& file : files) {
    auto text = read_export_file_text(file, "Failed to read " + file.filename().string() + ": ");
    if (!text) return text.failure();
    if (auto parsed = parse_chatgpt_into(*text, all, watch); !parsed) return parsed.failure();
  }
  return std::optional<std::vector<ImportedConversation>>(std::move(all));
}

}  // namespace

// Parses a single text into a list of its own, so the progress count starts anew. On failure the
// conversations read so far are discarded.
Result<std::vector<ImportedConversation>> parse_chatgpt_conversations(std::string_view text,
                                                                      const ImportWatch& watch) {
  std::vector<ImportedConversation> conversations;
  if (auto parsed = parse_chatgpt_into(text, conversations, watch); !parsed) {
    return parsed.failure();
  }
  return conversations;
}

Result<std::vector<ImportedConversation>> read_chatgpt_conversations_from_zip(
    const ZipArchive& archive, const ImportWatch& watch) {
  std::vector<const ZipEntry*> selected;
  for (const ZipEntry& entry : archive.entries()) {
    if (is_conversations_json_name(entry.name)) selected.push_back(&entry);
  }
  if (selected.empty()) {
    return fail("Could not find conversations.json or conversations-*.json in ChatGPT export zip");
  }
  // Whole entry names are compared, folders included. As '-' sorts before '.',
  // conversations-001.json comes before conversations.json in the same folder; if both are there,
  // both are read and nothing removes duplicates.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->name < b->name; });
  std::vector<ImportedConversation> all;
  for (const ZipEntry* entry : selected) {
    // Asked before each entry so that a cancelled import does not unpack another one.
    if (watch.cancelled()) return fail(std::string(kImportCancelled));
    auto text = read_zip_entry_text(archive, *entry);
    if (!text) return text.failure();
    if (auto parsed = parse_chatgpt_into(*text, all, watch); !parsed) return parsed.failure();
  }
  return all;
}

Result<ExportRead> read_chatgpt_export(const std::filesystem::path& path,
                                       const ImportWatch& watch) {
  std::error_code ec;
  // A folder is tried in three steps: conversations.json, then the numbered files, then a nested
  // archive. The first that exists decides, so numbered files beside conversations.json are not
  // read, and an error in the chosen form does not lead on to the next.
  if (std::filesystem::is_directory(path, ec)) {
    const std::filesystem::path direct = path / "conversations.json";
    if (std::filesystem::exists(direct, ec)) {
      auto text = read_export_file_text(direct, "Failed to read conversations.json: ");
      if (!text) return text.failure();
      auto conversations = parse_chatgpt_conversations(*text, watch);
      if (!conversations) return conversations.failure();
      ExportRead read;
      read.conversations = std::move(*conversations);
      read.media_source = path;
      return read;
    }
    // An unpacked export of today splits its conversations into conversations-NNN.json files.
    if (auto split = read_split_files(path, watch); !split || *split) {
      // This block is entered for a failure as well as for a list; only the answer "no such files"
      // goes on to the nested search.
      if (!split) return split.failure();
      ExportRead read;
      read.conversations = std::move(**split);
      read.media_source = path;
      return read;
    }
    auto nested = find_nested_archive(path);
    if (!nested) return nested.failure();
    if (!*nested)
      return fail("Could not find a ChatGPT Conversations__*.zip file in export directory");
    return read_from_archive_file(**nested, watch);
  }
  if (is_zip_path(path)) {
    auto archive = ZipArchive::open(path);
    if (!archive) return archive.failure();
    const auto& entries = archive->entries();
    // The names are checked before anything is read, so an error in a conversations file is
    // reported as such and not taken as a reason to look for a nested zip.
    const bool has_json = std::any_of(entries.begin(), entries.end(), [](const ZipEntry& e) {
      return is_conversations_json_name(e.name);
    });
    if (has_json) {
      auto conversations = read_chatgpt_conversations_from_zip(*archive, watch);
      if (!conversations) return conversations.failure();
      ExportRead read;
      read.conversations = std::move(*conversations);
      read.media_source = path;
      return read;
    }
    // The first matching entry in the archive's own order is used; later ones are not tried.
    for (const ZipEntry& entry : entries) {
      if (is_nested_conversations_zip(entry.name))
        return read_nested_archive(*archive, entry, watch);
    }
    return fail(
        "Could not find conversations.json, conversations-*.json, or nested Conversations__*.zip "
        "in ChatGPT export");
  }
  // Any other path is read as JSON whatever its extension. A path that does not exist also ends
  // here, and its read error is the answer.
  auto text = read_export_file_text(path, "Failed to read file: ");
  if (!text) return text.failure();
  auto conversations = parse_chatgpt_conversations(*text, watch);
  if (!conversations) return conversations.failure();
  ExportRead read;
  read.conversations = std::move(*conversations);
  read.media_source = path;
  return read;
}

}  // namespace qm
