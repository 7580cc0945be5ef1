// Telling the three providers' exports apart by what they hold. Only the import's refusals use
// this, so it may read an entry the chosen reader has read already.

#include "library/export_detect.h"

#include <array>

#include "library/export_reader.h"
#include "library/zip_archive.h"

namespace qm {
namespace {

struct ProviderName {
  std::string_view name;
  std::string_view display;
};
// The names here are the same texts the detection functions below answer, so a provider added
// there needs a row here to be shown by its display name.
constexpr std::array<ProviderName, 3> kProviderNames = {{
    {"chatgpt", "ChatGPT"},
    {"claude", "Claude"},
    {"grok", "Grok"},
}};

constexpr std::string_view kGrokDataFile = "prod-grok-backend.json";

// A conversations list is ChatGPT's when a conversation has a `mapping` and Claude's when one has
// `chat_messages`; an object with a `conversations` list is Grok's.
std::optional<std::string> provider_of_json(std::string_view text) {
  std::optional<std::string> provider;
  auto listed = stream_json_array(
      text, "",
      [&](nlohmann::json&& conversation) {
        // The first conversation with either key decides. `mapping` is tested first, so an element
        // with both counts as ChatGPT's; one with neither leaves the question to the next element.
        if (json_member(conversation, "mapping")) {
          provider = "chatgpt";
        } else if (json_member(conversation, "chat_messages")) {
          provider = "claude";
        }
        // Answering false stops the parse, so a large export is read only up to the first telling
        // conversation.
        return !provider;
      },
      [] {});
  // Only a well-formed text whose top level is no array goes on to the Grok test. A syntax fault,
  // or a list without a telling conversation such as `[]`, ends here with none.
  if (provider || !listed || *listed) return provider;
  // Stops at the first element: that the list exists is enough, so an empty `conversations` list
  // counts as Grok's too.
  auto grok = stream_json_array(
      text, "conversations", [](nlohmann::json&&) { return false; }, [] {});
  if (grok && *grok) return std::string("grok");
  return std::nullopt;
}

std::optional<std::string> provider_of_archive(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) return std::nullopt;
  for (const ZipEntry& entry : archive->entries()) {
    // Decided by name alone, before any entry is unpacked; matching the end of the name allows
    // folders in front of it.
    if (entry.name.ends_with(kGrokDataFile)) return std::string("grok");
  }
  for (const ZipEntry& entry : archive->entries()) {
    if (!is_conversations_json_name(entry.name)) continue;
    auto text = read_zip_entry_text(*archive, entry);
    // An entry that cannot be read is passed over, so a later split file can still decide.
    if (!text) continue;
    if (auto provider = provider_of_json(*text)) return provider;
  }
  // Tried last, because a name is weaker evidence than the contents read above.
  for (const ZipEntry& entry : archive->entries()) {
    if (is_nested_conversations_zip(entry.name)) return std::string("chatgpt");
  }
  return std::nullopt;
}

std::optional<std::string> provider_of_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder / "conversations.json", ec)) {
    if (auto text = read_export_file_text(folder / "conversations.json", "")) {
      if (auto provider = provider_of_json(*text)) return provider;
    }
  }
  if (std::filesystem::is_regular_file(folder / kGrokDataFile, ec)) return std::string("grok");
  // Looks at direct children only. The `error_code` forms end the loop on a fault where a
  // range-for would throw, and the listing order does not matter since both tests give the same
  // answer.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("conversations-") && is_conversations_json_name(name)) {
      return std::string("chatgpt");
    }
    if (is_zip_path(it->path()) && is_nested_conversations_zip(name)) {
      return std::string("chatgpt");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> detect_export_provider(const std::filesystem::path& path) {
  std::error_code ec;
  // Tested before the extension, so a folder whose name ends in ".zip" is still read as a folder.
  if (std::filesystem::is_directory(path, ec)) return provider_of_folder(path);
  if (is_zip_path(path)) return provider_of_archive(path);
  auto text = read_export_file_text(path, "");
  if (!text) return std::nullopt;
  return provider_of_json(*text);
}

// For an unknown name the answer is a view of the caller's own text, so it must not outlive that
// text.
std::string_view provider_display_name(std::string_view provider) {
  for (const ProviderName& known : kProviderNames) {
    if (known.name == provider) return known.display;
  }
  return provider;
}

std::string no_conversations_text(std::string_view provider, const std::filesystem::path& path) {
  std::error_code ec;
  const std::string_view holder = std::filesystem::is_directory(path, ec) ? "folder"
                                  : is_zip_path(path)                     ? "archive"
                                                                          : "file";
  std::string text = "This " + std::string(holder) + " holds no " +
                     std::string(provider_display_name(provider)) + " conversations";
  const std::optional<std::string> looks_like = detect_export_provider(path);
  if (!looks_like) return text + ", and it does not look like a ChatGPT, Claude or Grok export.";
  // The export is of the right kind but has nothing in it, for example a Grok file with an empty
  // list.
  if (*looks_like == provider) return text + ".";
  return text + "; it looks like a " + std::string(provider_display_name(*looks_like)) + " export.";
}

}  // namespace qm
