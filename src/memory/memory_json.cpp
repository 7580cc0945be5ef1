/*
 * Moves JSON between text and nlohmann value trees for the memory features. Parsing reports
 * failure as a Result, so the library's parse exceptions stop here, and writing hands both layouts
 * to json_value_text.
 */
#include "memory/memory_json.h"

#include <limits>

#include "json/json_nesting.h"
#include "json/json_write.h"

namespace qm {
namespace {

constexpr int kMaxMemoryJsonNesting = 128;

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
std::string without_library_prefix(std::string_view message) {
  // A message without the bracketed prefix passes through unchanged.
  if (!message.empty() && message.front() == '[') {
    if (const auto close = message.find("] "); close != std::string_view::npos) {
      message.remove_prefix(close + 2);
    }
  }
  return std::string(message);
}

}  // namespace

Result<nlohmann::json> parse_stored_json(std::string_view text) {
  // Depth is checked on the raw text, before the parser builds any tree.
  if (!json_nesting_within(text, kMaxMemoryJsonNesting)) return fail("recursion limit exceeded");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(without_library_prefix(e.what()));
  }
}

std::string compact_json_text(const nlohmann::json& value) {
  return json_value_text(value, JsonStyle::compact);
}

std::string pretty_json_text(const nlohmann::json& value) {
  return json_value_text(value, JsonStyle::pretty);
}

bool json_as_i64(const nlohmann::json& value, std::int64_t& out) {
  if (value.is_number_integer()) {
    // The parser holds non-negative integers as unsigned: 9223372036854775807 fits, while
    // 9223372036854775808 is refused and `out` keeps its old value.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(u);
      return true;
    }
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

}  // namespace qm
