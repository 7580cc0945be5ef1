#pragma once
// The RFC 3339 date-and-time field: read from a string with any offset and held in UTC,
// written in UTC ending in "Z" with as many fraction digits as needed.

#include "platform/time_text.h"
#include "records/record.h"

namespace qm {

template <>
struct Codec<UtcTime> {
  static constexpr bool absent_when_missing = false;
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";

  static bool from_value(const nlohmann::json& v, UtcTime& out, ValueReadContext& cx) {
    if (!v.is_string()) return cx.invalid_type(v, expected);
    auto parsed = parse_rfc3339(v.get_ref<const std::string&>());
    if (!parsed) return cx.fail(parsed.error());
    out = *parsed;
    return true;
  }
  static bool from_text(JsonTextReader& in, UtcTime& out) {
    std::string text;
    const int c = in.skip_whitespace();
    if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
    if (c != '"') return in.fail_invalid_type(expected);
    in.eat();
    if (!in.parse_string(text)) return false;
    auto parsed = parse_rfc3339(text);
    if (!parsed) {
      in.fail_custom(parsed.error());
      in.fix_position();
      return false;
    }
    out = *parsed;
    return true;
  }
  static void write(JsonWriter& w, UtcTime v) { w.string(format_rfc3339_z(v)); }
  static nlohmann::json to_value(UtcTime v) { return format_rfc3339_z(v); }
};

}  // namespace qm
