// Arbitrary bytes into the claude export reader: it must answer conversations or one of its two
// failure texts, never crash or hang (a cycle of links, deep nesting, odd shapes), and every
// message it answers must have a normalised role and some text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/export_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = qm::parse_claude_conversations(text);
  if (!read) {
    const std::string& error = read.error();
    if (!error.starts_with("Claude JSON parse error: ") &&
        error != "Claude conversations.json must be a top-level array")
      std::abort();
    return 0;
  }
  for (const qm::ImportedConversation& conversation : *read) {
    for (const qm::ImportedMessage& message : conversation.messages) {
      if (message.content.empty()) std::abort();
      for (char c : message.role) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
    }
  }
  return 0;
}
