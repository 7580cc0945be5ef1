/*
 * Turns JSON numbers, booleans, strings, closed-set names and source triples into C++ values, for
 * the codecs declared in the header. Numbers take two steps: they are first sorted into a
 * JsonNumber by kind, then range-checked or converted for the target type, so parsed values and
 * streaming text share the same limits and failure texts. Readers of parsed values report through
 * ValueReadContext, while text readers report through the JsonTextReader, whose cursor must be
 * advanced in step with the grammar. After a false or -1 result the output holds nothing usable.
 */
#include "records/record.h"

namespace qm {
namespace detail {

bool number_of(const nlohmann::json& v, JsonNumber& out) {
  // The unsigned test must come first: nlohmann's is_number_integer() is also true for unsigned
  // values, and reading 18446744073709551615 as int64 would lose its value.
  if (v.is_number_unsigned()) {
    out = {JsonNumber::Kind::unsigned_integer, v.get<std::uint64_t>(), 0, 0};
  } else if (v.is_number_integer()) {
    out = {JsonNumber::Kind::signed_integer, 0, v.get<std::int64_t>(), 0};
  } else if (v.is_number_float()) {
    out = {JsonNumber::Kind::floating, 0, 0, v.get<double>()};
  } else {
    return false;
  }
  return true;
}

bool text_number(JsonTextReader& in, JsonNumber& out, std::string_view expected) {
  const int c = in.skip_whitespace();
  if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
  // The sign or first digit is only peeked at, so parse_number still finds the whole number in
  // front of it.
  if (c == '-' || (c >= '0' && c <= '9')) return in.parse_number(out);
  return in.fail_invalid_type(expected);
}

bool accept_i64(const JsonNumber& n, std::int64_t& out, std::string& error) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      // Compared while still unsigned, because a cast made first would turn 9223372036854775808
      // into a negative number that looks valid.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        error = invalid_value_text(found_unsigned(n.u), "i64");
        return false;
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case JsonNumber::Kind::signed_integer:
      out = n.i;
      return true;
    case JsonNumber::Kind::floating:
      break;
  }
  // Floating numbers are refused by kind, not by value, so 3.0 fails here just as 3.5 does.
  error = invalid_type_text(found_float(n.f), "i64");
  return false;
}

bool accept_u16(const JsonNumber& n, std::uint16_t& out, std::string& error) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      if (n.u > 65535) {
        error = invalid_value_text(found_unsigned(n.u), "u16");
        return false;
      }
      out = static_cast<std::uint16_t>(n.u);
      return true;
    case JsonNumber::Kind::signed_integer:
      // A signed kind may still hold a non-negative number, as when a JSON value was built from a
      // C++ int, so both bounds are checked.
      if (n.i < 0 || n.i > 65535) {
        error = invalid_value_text(found_integer(n.i), "u16");
        return false;
      }
      out = static_cast<std::uint16_t>(n.i);
      return true;
    case JsonNumber::Kind::floating:
      break;
  }
  error = invalid_type_text(found_float(n.f), "u16");
  return false;
}

bool accept_u64(const JsonNumber& n, std::uint64_t& out, std::string& error) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      out = n.u;
      return true;
    case JsonNumber::Kind::signed_integer:
      // Only the sign can be wrong here, since every non-negative int64 fits in a uint64.
      if (n.i < 0) {
        error = invalid_value_text(found_integer(n.i), "usize");
        return false;
      }
      out = static_cast<std::uint64_t>(n.i);
      return true;
    case JsonNumber::Kind::floating:
      break;
  }
  error = invalid_type_text(found_float(n.f), "usize");
  return false;
}

double number_as_f64(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(n.u);
    case JsonNumber::Kind::signed_integer:
      return static_cast<double>(n.i);
    case JsonNumber::Kind::floating:
      break;
  }
  return n.f;
}

float number_as_f32(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      // Integers go to float in one step; passing through double could round them twice.
      return static_cast<float>(n.u);
    case JsonNumber::Kind::signed_integer:
      return static_cast<float>(n.i);
    case JsonNumber::Kind::floating:
      break;
  }
  return static_cast<float>(n.f);
}

namespace {
constexpr std::string_view kSingleKeyMap = "map with a single key";

// Exact, case-sensitive search. The position found is cast straight to the enum by the codec, so
// the names must stand in the order of the enum's values.
int index_of(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

int closed_set_from_value(const nlohmann::json& v, std::span<const std::string_view> names,
                          ValueReadContext& cx) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    const int index = index_of(names, name);
    if (index < 0) cx.fail(unknown_variant_text(name, names));
    return index;
  }
  if (v.is_object()) {
    // Checked before cbegin() is read, since an empty object has no first entry.
    if (v.size() != 1) {
      cx.fail(invalid_value_text("map", kSingleKeyMap));
      return -1;
    }
    const auto it = v.cbegin();
    // The key is judged before its value, so an unknown name holding 5 is reported as an unknown
    // name, not as a bad value.
    const int index = index_of(names, it.key());
    if (index < 0) {
      cx.fail(unknown_variant_text(it.key(), names));
      return -1;
    }
    if (!it->is_null()) {
      cx.invalid_type(*it, "unit");
      return -1;
    }
    return index;
  }
  cx.invalid_type(v, "string or map");
  return -1;
}

int closed_set_from_text(JsonTextReader& in, std::span<const std::string_view> names) {
  const int c = in.skip_whitespace();
  // Turns the bool of the failure call into an index, where false becomes -1.
  if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value) ? 0 : -1;
  std::string name;
  if (c == '"') {
    // parse_string starts after the opening quote, whereas parse_key below is called with the
    // quote still unread.
    in.eat();
    if (!in.parse_string(name)) return -1;
    const int index = index_of(names, name);
    if (index < 0) {
      in.fail_custom(unknown_variant_text(name, names));
      in.fix_position();
    }
    return index;
  }
  if (c != '{') {
    in.fail_invalid_type("string or map");
    return -1;
  }
  if (!in.enter_container()) return -1;
  in.eat();
  if (in.skip_whitespace() != '"') {
    // Whitespace is already skipped, so this sees the same character again. An empty map gets the
    // single-key failure, with its brace eaten before the position is taken.
    if (in.skip_whitespace() == '}') {
      in.eat();
      in.fail_custom(invalid_value_text("map", kSingleKeyMap));
      in.fix_position();
      return -1;
    }
    in.fail_at_peek(in.peek() == -1 ? JsonSyntax::eof_while_parsing_object
                                    : JsonSyntax::key_must_be_a_string);
    return -1;
  }
  if (!in.parse_key(name)) return -1;
  // The name is checked before a second key can be noticed. For two entries with an unknown first
  // name this reports the name, while the parsed-value reader reports the map's size.
  const int index = index_of(names, name);
  if (index < 0) {
    in.fail_custom(unknown_variant_text(name, names));
    in.fix_position();
    return -1;
  }
  if (!in.parse_colon()) return -1;
  if (in.skip_whitespace() == 'n') {
    in.eat();
    if (!in.parse_ident("ull")) return -1;
  } else {
    in.fail_invalid_type("unit");
    return -1;
  }
  const int end = in.skip_whitespace();
  if (end == '}') {
    in.eat();
    in.leave_container();
    return index;
  }
  // A comma after the null announces a second key, which is refused without being read.
  if (end == ',') {
    in.fail_custom(invalid_value_text("map", kSingleKeyMap));
    in.fix_position();
    return -1;
  }
  in.fail_at_peek(end == -1 ? JsonSyntax::eof_while_parsing_object
                            : JsonSyntax::expected_object_comma_or_end);
  return -1;
}

}  // namespace detail

bool Codec<bool>::from_text(JsonTextReader& in, bool& out) {
  const int c = in.skip_whitespace();
  if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
  if (c == 't') {
    in.eat();
    // Set before the remaining letters are checked, so "tru" leaves true in the output although
    // the read fails.
    out = true;
    return in.parse_ident("rue");
  }
  if (c == 'f') {
    in.eat();
    out = false;
    return in.parse_ident("alse");
  }
  return in.fail_invalid_type(expected);
}

bool Codec<std::string>::from_text(JsonTextReader& in, std::string& out) {
  const int c = in.skip_whitespace();
  if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
  if (c != '"') return in.fail_invalid_type(expected);
  in.eat();
  return in.parse_string(out);
}

bool Codec<SourceTriple>::from_value(const nlohmann::json& v, SourceTriple& out,
                                     ValueReadContext& cx) {
  if (!v.is_array()) return cx.invalid_type(v, expected);
  const std::size_t n = v.size();
  // Length and element checks alternate so that the first fault from the left is reported: [1,
  // "x"] fails on the type of the score, [1, 0.5] on a length of 2. Surplus elements are looked at
  // last.
  if (n < 1) return cx.fail(invalid_length_text(0, expected));
  if (!Codec<std::int64_t>::from_value(v[0], out.message_id, cx)) return false;
  if (n < 2) return cx.fail(invalid_length_text(1, expected));
  if (!Codec<float>::from_value(v[1], out.score, cx)) return false;
  if (n < 3) return cx.fail(invalid_length_text(2, expected));
  if (!Codec<std::int64_t>::from_value(v[2], out.rank, cx)) return false;
  if (n > 3) return cx.fail(invalid_length_text(n, kFewerElementsInArray));
  return true;
}

bool Codec<SourceTriple>::from_text(JsonTextReader& in, SourceTriple& out) {
  const int c = in.skip_whitespace();
  if (c == -1) return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
  if (c != '[') return in.fail_invalid_type(expected);
  if (!in.enter_container()) return false;
  in.eat();
  bool first = true;
  std::size_t given = 0;
  // Reads one member with the codec of its own type. If the array ends early, the count so far
  // goes into the failure, so [7] reports length 1.
  auto element = [&](auto& member) {
    const int r = in.next_element(first);
    if (r < 0) return false;
    if (r == 0) return in.fail_custom(invalid_length_text(given, expected));
    ++given;
    return Codec<std::decay_t<decltype(member)>>::from_text(in, member);
  };
  // The && chain fixes the reading order and stops at the first failure. A fourth element is not
  // read here; closing the array is left to end_array.
  bool ok = element(out.message_id) && element(out.score) && element(out.rank);
  // Runs after a failed element too, so that each successful enter_container is matched.
  in.leave_container();
  ok = in.end_array(ok);
  in.fix_position();
  return ok;
}

}  // namespace qm
