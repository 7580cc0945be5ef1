#pragma once
// Which provider's export a path holds, read from its content rather than its name: the import
// uses it to say what an export it cannot read as the chosen provider's looks like.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// "chatgpt" for a "conversations.json" whose conversations have a `mapping` (or split
// "conversations-*.json" files, or a nested conversations archive), "claude" for one whose
// conversations have `chat_messages`, "grok" for a "prod-grok-backend.json" (or a JSON file with
// a `conversations` list). Reads a zip archive, a folder or a JSON file; none when it looks like
// none of them or cannot be read.
std::optional<std::string> detect_export_provider(const std::filesystem::path& path);

// The refusal of an export in which `provider` found no conversation: names the provider and
// what the export looks like (from `detect_export_provider`), e.g. "This archive holds no
// ChatGPT conversations; it looks like a Claude export."
std::string no_conversations_text(std::string_view provider, const std::filesystem::path& path);

// The display name of a provider name ("ChatGPT" for "chatgpt"); the name itself when unknown.
std::string_view provider_display_name(std::string_view provider);

}  // namespace qm
