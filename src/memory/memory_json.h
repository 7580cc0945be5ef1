#pragma once
// JSON documents of the memory features: stored JSON text read back (payloads, run requests,
// action data) and the free-form documents the memory features build. Value trees keep their
// object members in byte order, which is the order every such document is written in.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace qm {

// Parses stored or imported JSON text (untrusted: nesting is limited). The failure text is the
// parser's message without its library prefix.
Result<nlohmann::json> parse_stored_json(std::string_view text);

// Compact text, as `data_json` columns hold it.
std::string compact_json_text(const nlohmann::json& value);
// Two blanks per level, no final line feed: API bodies; the export files add one.
std::string pretty_json_text(const nlohmann::json& value);

// The member as a signed 64-bit integer when it is a JSON integer in range (a fraction such as
// 5.0 is not an integer).
bool json_as_i64(const nlohmann::json& value, std::int64_t& out);

}  // namespace qm
