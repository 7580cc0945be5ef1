/*
 * Builds the message texts for values that a reader cannot accept. The work has two steps: one
 * group of functions names what was found, with its kind and quoting, and another sets that name
 * into a sentence with what was expected. All of them return a new string and keep no state. Found
 * strings and unknown variants pass through echoed() first, while field names and expectations are
 * inserted as given.
 */
#include "json/read_errors.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/echoed_text.h"
#include "json/json_number.h"

namespace qm {

std::string found_integer(std::int64_t n) {
  std::string s = "integer `";
  append_i64_text(s, n);
  s.push_back('`');
  return s;
}

std::string found_unsigned(std::uint64_t n) {
  std::string s = "integer `";
  append_u64_text(s, n);
  s.push_back('`');
  return s;
}

std::string found_float(double x) {
  std::string s = "floating point `";
  // NaN and the infinities are spelled out here, so append_f64_text receives finite numbers only,
  // as it does from JsonWriter.
  if (std::isnan(x)) {
    s.append("NaN");
  } else if (std::isinf(x)) {
    s.append(x < 0 ? "-inf" : "inf");
  } else {
    append_f64_text(s, x);
  }
  s.push_back('`');
  return s;
}

std::string found_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return found_unsigned(n.u);
    case JsonNumber::Kind::signed_integer:
      return found_integer(n.i);
    case JsonNumber::Kind::floating:
      // Leaves the switch for the float return below, which also gives the function a result on
      // every path.
      break;
  }
  return found_float(n.f);
}

std::string found_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "string \"";
  for (char ch : echoed(text)) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they are copied as is, which keeps UTF-8 sequences whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        s.append("\\\"");
        break;
      case '\\':
        s.append("\\\\");
        break;
      case '\t':
        s.append("\\t");
        break;
      case '\n':
        s.append("\\n");
        break;
      case '\r':
        s.append("\\r");
        break;
      case '\0':
        s.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          s.append("\\u{");
          if (c >= 0x10) s.push_back(kHex[c >> 4]);
          s.push_back(kHex[c & 0xF]);
          s.push_back('}');
        } else {
          s.push_back(ch);
        }
    }
  }
  s.push_back('"');
  return s;
}

// The caller chooses the name for null, normally one of the two kFoundNull constants. A discarded
// value gets that name as well.
std::string found_value(const nlohmann::json& value, std::string_view null_text) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return std::string(null_text);
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return found_integer(value.get<std::int64_t>());
    case T::number_unsigned:
      return found_unsigned(value.get<std::uint64_t>());
    case T::number_float:
      return found_float(value.get<double>());
    case T::string:
      return found_string(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return std::string(null_text);
}

// `found` must already carry its kind and quotes: found_integer(5) with "a string" gives "invalid
// type: integer `5`, expected a string".
std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  append_u64_text(s, length);
  s.append(", expected ").append(expected);
  return s;
}

std::string missing_field_text(std::string_view field) {
  std::string s = "missing field `";
  s.append(field).push_back('`');
  return s;
}

std::string duplicate_field_text(std::string_view field) {
  std::string s = "duplicate field `";
  s.append(field).push_back('`');
  return s;
}

std::string unknown_variant_text(std::string_view variant,
                                 std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s.append(echoed(variant)).append("`, ");
  // Without names the text ends differently: "unknown variant `x`, there are no variants".
  if (names.empty()) {
    s.append("there are no variants");
    return s;
  }
  s.append("expected ");
  if (names.size() == 1) {
    s.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    s.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) s.append(", ");
      s.append("`").append(names[i]).append("`");
    }
  }
  return s;
}

}  // namespace qm
