#pragma once
// Reading a ChatGPT, Claude or Grok account export (a zip archive, a folder or a JSON file) into
// a provider-neutral list of conversations, before anything touches the capsule.
//
//   auto read = read_export("chatgpt", "/home/me/Downloads/chatgpt-export.zip");
//   if (!read) return read.failure();        // the reader's text: nothing was written
//   read->conversations, read->media_source, read->memory_text (Claude)
//
// Archives are read with libzip (library/zip_archive.h), entries by index. A large file is parsed
// one conversation at a time: the text is held once, never a whole document tree of it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/progress.h"
#include "base/result.h"
#include "library/zip_archive.h"

namespace qm {

struct ImportedMessage {
  std::string role;  // already normalised
  std::string content;
  std::string created_at;
  bool operator==(const ImportedMessage&) const = default;
};

struct ImportedConversation {
  std::string title;
  std::string created_at;
  std::vector<ImportedMessage> messages;
  bool operator==(const ImportedConversation&) const = default;
};

// A folder of our own under the system's temporary folder (mode 0700, made with mkdtemp), removed
// with what it holds when dropped. Nobody else can plant or swap a file in it.
class PrivateTempDir {
 public:
  static Result<std::unique_ptr<PrivateTempDir>> create();
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// What an import says while it runs (task "import") and how it learns to stop; both may be empty.
struct ImportWatch {
  ProgressSink progress;
  std::shared_ptr<const CancelFlag> cancel;

  bool cancelled() const { return cancel && cancel->cancelled(); }
  void report(std::string_view phase, std::int64_t done, std::int64_t total) const {
    qm::report(progress, {"import", phase, done, total});
  }
};

// The failure of an import stopped through its watch: nothing of it is written.
inline constexpr std::string_view kImportCancelled = "Import cancelled";

struct ExportRead {
  std::vector<ImportedConversation> conversations;
  // The archive whose media files the import takes: the export itself, or the copy of a nested
  // ChatGPT conversations archive. Not a zip archive: no media.
  std::filesystem::path media_source;
  // Claude zip archives: the text of "memories.json" when it could be read.
  std::optional<std::string> memory_text;
  // Holds the nested archive's copy until the import ends.
  std::unique_ptr<PrivateTempDir> temporary;
};

// ---- names, roles and times ------------------------------------------------------------------

// A file name whose extension is "zip" in any letter case.
bool is_zip_path(const std::filesystem::path& path);
// "conversations.json" in any letter case, or exactly "conversations-*.json", as the entry's last
// path component.
bool is_conversations_json_name(std::string_view entry_name);
// Ends with ".zip" and contains "conversation" or "chatgpt" (ASCII case ignored); tested on the
// whole text given.
bool is_nested_conversations_zip(std::string_view text);
// "quillnote-chatgpt-conversations-" + the first 16 hex digits of the archive's SHA-256 + ".zip".
std::string nested_archive_file_name(std::string_view sha256_hex);

// Empty: the provider's name; else lower-cased and mapped (user/human, assistant/model/grok/
// claude, system), other roles lower-cased as they are.
std::string normalize_import_role(std::string_view provider, std::string_view role);
// A JSON number of seconds since the epoch, fraction dropped; anything else: now.
std::string epoch_seconds_to_rfc3339(const nlohmann::json& value);
// A string unchanged; {"$date": {"$numberLong": "ms"}} as a time; {"$date": "text"} unchanged;
// anything else: now.
std::string parse_export_timestamp(const nlohmann::json& value);

// ---- parsing one provider's JSON text ----------------------------------------------------------

// Each reports "reading" progress through the watch and, once it is cancelled, stops with
// `kImportCancelled`.
Result<std::vector<ImportedConversation>> parse_chatgpt_conversations(
    std::string_view text, const ImportWatch& watch = {});
Result<std::vector<ImportedConversation>> parse_claude_conversations(std::string_view text,
                                                                     const ImportWatch& watch = {});
Result<std::vector<ImportedConversation>> parse_grok_conversations(std::string_view text,
                                                                   const ImportWatch& watch = {});

// Every "conversations.json" / "conversations-*.json" entry of the archive in ascending name order.
Result<std::vector<ImportedConversation>> read_chatgpt_conversations_from_zip(
    const ZipArchive& archive, const ImportWatch& watch = {});

// ---- reading an export -------------------------------------------------------------------------

Result<ExportRead> read_chatgpt_export(const std::filesystem::path& path,
                                       const ImportWatch& watch = {});
Result<ExportRead> read_claude_export(const std::filesystem::path& path,
                                      const ImportWatch& watch = {});
Result<ExportRead> read_grok_export(const std::filesystem::path& path,
                                    const ImportWatch& watch = {});

// ---- shared by the readers ---------------------------------------------------------------------

// Parses JSON text and hands each element of one array to `take` as soon as it is complete, so
// only one element's tree exists at a time; time is linear in the text however large one element
// is. `member` empty: the top-level array; otherwise the array under that key of the top-level
// object (a repeated key: the last one counts, and `reset` is called when it starts). Answers
// whether that array was there; a syntax fault answers the parser's message. When `take` answers
// false the parse stops there and answers whether the array was there so far.
Result<bool> stream_json_array(std::string_view text, std::string_view member,
                               const std::function<bool(nlohmann::json&&)>& take,
                               const std::function<void()>& reset);

// How many elements the text's top-level array holds, from a scan of its brackets, commas and
// quotes alone (nothing is parsed or built): the total a reading's progress counts towards. 0
// for a text whose top level is no array; only a guide for a text the parser refuses.
std::int64_t count_top_level_elements(std::string_view text);
// The same for the array under `member` of the text's top-level object (0 when it has none).
std::int64_t count_member_elements(std::string_view text, std::string_view member);

// Appends a conversation a reader took, reports "reading" progress every hundredth (of `total`,
// 0 when not known), and answers whether to read on (not once the import is cancelled).
bool keep_conversation(std::vector<ImportedConversation>& conversations,
                       ImportedConversation&& conversation, std::int64_t total,
                       const ImportWatch& watch);

// A plain file as UTF-8 text: "Failed to read file: " and the reason.
Result<std::string> read_export_file_text(const std::filesystem::path& path,
                                          std::string_view error_prefix);
// A zip entry as UTF-8 text: the archive's read texts, or "Zip entry is not UTF-8 JSON: ".
Result<std::string> read_zip_entry_text(const ZipArchive& archive, const ZipEntry& entry);

// The member of an object, or null when the value is no object or lacks the key.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
const std::string* json_string_member(const nlohmann::json& value, std::string_view key);

}  // namespace qm
