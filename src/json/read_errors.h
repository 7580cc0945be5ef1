#pragma once
// The failure texts of our JSON readers. They reach the user unchanged, so each is fixed here
// once and every reader builds its texts with these functions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm {

// How a found null is named. Command arguments name it "unit value"; JSON texts that the backend
// reads back (registry, meta file, stored documents) name it "null".
inline constexpr std::string_view kFoundNullInArgument = "unit value";
inline constexpr std::string_view kFoundNullInText = "null";

// A number as a reader classifies it: a literal without fraction or exponent that fits 64 bits is
// an integer (unsigned when not negative), every other number a float.
struct JsonNumber {
  enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string found_number(const JsonNumber& n);  // "integer `5`" / "floating point `5.0`"
std::string found_integer(std::int64_t n);
std::string found_unsigned(std::uint64_t n);
std::string found_float(double x);
std::string found_string(std::string_view text);  // string "a\"b"
// Any parsed value: null, "boolean `true`", numbers, strings, "sequence", "map".
std::string found_value(const nlohmann::json& value, std::string_view null_text);

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view variant, std::span<const std::string_view> names);

inline constexpr std::string_view kFewerElementsInArray = "fewer elements in array";

}  // namespace qm
