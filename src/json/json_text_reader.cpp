/*
 * Reads JSON text in place through one cursor, index_, with parse steps that return false on
 * failure. The first failure is kept and later ones are dropped, so callers can simply pass false
 * up. Containers are walked by the caller: next_element, or next_key with parse_key and
 * parse_colon, for each entry, then end_array or end_object, and finish after the top value. A
 * value that is not wanted goes through ignore_value, which checks its syntax and moves past it.
 * Reported columns depend on whether the offending byte has been eaten yet, so the order of eating
 * and failing matters throughout.
 */
#include "json/json_text_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/utf8.h"

namespace qm {

std::string_view json_syntax_text(JsonSyntax code) {
  switch (code) {
    case JsonSyntax::eof_while_parsing_value:
      return "EOF while parsing a value";
    case JsonSyntax::eof_while_parsing_list:
      return "EOF while parsing a list";
    case JsonSyntax::eof_while_parsing_object:
      return "EOF while parsing an object";
    case JsonSyntax::eof_while_parsing_string:
      return "EOF while parsing a string";
    case JsonSyntax::expected_colon:
      return "expected `:`";
    case JsonSyntax::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case JsonSyntax::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case JsonSyntax::expected_ident:
      return "expected ident";
    case JsonSyntax::expected_value:
      return "expected value";
    case JsonSyntax::key_must_be_a_string:
      return "key must be a string";
    case JsonSyntax::trailing_comma:
      return "trailing comma";
    case JsonSyntax::trailing_characters:
      return "trailing characters";
    case JsonSyntax::invalid_number:
      return "invalid number";
    case JsonSyntax::number_out_of_range:
      return "number out of range";
    case JsonSyntax::invalid_escape:
      return "invalid escape";
    case JsonSyntax::invalid_unicode_code_point:
      return "invalid unicode code point";
    case JsonSyntax::control_character_in_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonSyntax::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case JsonSyntax::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case JsonSyntax::recursion_limit_exceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

namespace {
// Takes an int so that the -1 for end of text can be passed in and is simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes, e.g. U+00E9 as C3 A9. It does not check for
// surrogates; parse_escape has to combine or refuse them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// Moves to the next byte that is not whitespace and returns it without eating it, or -1 at the
// end. The unsigned cast keeps byte 0xFF from turning into that -1 where char is signed.
int JsonTextReader::skip_whitespace() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      return static_cast<unsigned char>(c);
    }
    ++index_;
  }
  return -1;
}

JsonTextReader::Position JsonTextReader::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const auto last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines = static_cast<std::size_t>(std::count(
      before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return {1 + lines, index - start_of_line};
}

// Keeps only the first failure, since later ones tend to be its consequences. It returns false in
// both cases, so a caller can return the call itself.
bool JsonTextReader::set_failure(std::string message, std::size_t index) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  message_ = std::move(message);
  position_ = position_of(index);
  return false;
}

// For a byte that was looked at but not eaten: the extra 1 makes the column that of the byte
// itself, counted from 1. At the end of the text there is no such byte, so the index is capped.
// For "[1,]" the bracket sits at index 3 and is reported as column 4.
bool JsonTextReader::fail_at_peek(JsonSyntax code) {
  return set_failure(std::string(json_syntax_text(code)), std::min(text_.size(), index_ + 1));
}

// For a byte already eaten: index_ is past it, so the column is again that of the byte itself.
// Using fail_at_peek after eating would point one too far.
bool JsonTextReader::fail_here(JsonSyntax code) {
  return set_failure(std::string(json_syntax_text(code)), index_);
}

// Records a message without a place. Until fix_position pins it, error_text uses wherever the
// cursor stands at that time, so eating more text still moves the reported position.
bool JsonTextReader::fail_custom(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

void JsonTextReader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    position_ = position_of(index_);
  }
}

std::string JsonTextReader::error_text() const {
  const Position p = positioned_ ? position_ : position_of(index_);
  std::string s = message_;
  s.append(" at line ").append(std::to_string(p.line));
  s.append(" column ").append(std::to_string(p.column));
  return s;
}

// Builds a message naming what was found instead of `expected`. A scalar is read to its end first,
// so a malformed one fails with its own syntax error and a good one is reported at its last byte.
// Arrays and objects are named from the opening bracket, which stays uneaten. The cursor must
// already be past whitespace, because a blank here falls to the default case.
bool JsonTextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = kFoundNullInText;
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      JsonNumber n;
      if (!parse_number(n)) return false;
      found = found_number(n);
      break;
    }
    case '"': {
      eat();
      std::string text;
      if (!parse_string(text)) return false;
      found = found_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail_at_peek(JsonSyntax::expected_value);
  }
  fail_custom(invalid_type_text(found, expected));
  // Pins the place now, before a caller closing the enclosing containers moves the cursor on.
  fix_position();
  return false;
}

// Matches the rest of a literal whose first letter the caller has eaten: "ull" after 'n'. The
// mismatching byte is eaten before the check, so the reported column includes it.
bool JsonTextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_value);
    const char c = text_[index_++];
    if (c != expected) return fail_here(JsonSyntax::expected_ident);
  }
  return true;
}

// Reads exactly four hex digits, e.g. "00e9" as 0xE9. Fewer than four bytes left counts as the end
// of the text, even if one of them is not a hex digit. Otherwise all four are eaten before a bad
// digit is reported, so the position is after the group, not at the digit.
bool JsonTextReader::decode_hex4(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail_here(JsonSyntax::eof_while_parsing_string);
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[index_ + static_cast<std::size_t>(k)]);
    if (h < 0) valid = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!valid) return fail_here(JsonSyntax::invalid_escape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Decodes one escape onto the end of `out`; the caller has eaten the backslash.
bool JsonTextReader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_string);
  const char c = text_[index_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_here(JsonSyntax::invalid_escape);
  }
  std::uint16_t first = 0;
  if (!decode_hex4(first)) return false;
  // A trailing surrogate may not come first; it gets the same error as a leading one without its
  // partner.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(JsonSyntax::lone_leading_surrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_string);
  if (text_[index_++] != '\\') return fail_here(JsonSyntax::unexpected_end_of_hex_escape);
  if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_string);
  if (text_[index_++] != 'u') return fail_here(JsonSyntax::unexpected_end_of_hex_escape);
  std::uint16_t second = 0;
  if (!decode_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(JsonSyntax::lone_leading_surrogate);
  const std::uint32_t cp =
      0x10000u + ((static_cast<std::uint32_t>(first) - 0xD800u) << 10) + (second - 0xDC00u);
  append_utf8(out, cp);
  return true;
}

// Starts just after the opening quote and eats the closing one. Plain bytes are copied in whole
// runs between escapes. `out` is cleared first and may hold part of the string when this fails.
bool JsonTextReader::parse_string(std::string& out) {
  out.clear();
  std::size_t run_start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
      // would pass for control characters.
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return fail_here(JsonSyntax::eof_while_parsing_string);
    const char c = text_[index_];
    out.append(text_.data() + run_start, index_ - run_start);
    ++index_;
    if (c == '"') {
      // Checking once at the end is enough: escapes append only well-formed sequences, so a bad
      // one must come from the raw bytes.
      if (!utf8_check(out).valid) return fail_here(JsonSyntax::invalid_unicode_code_point);
      return true;
    }
    if (c != '\\') return fail_here(JsonSyntax::control_character_in_string);
    if (!parse_escape(out)) return false;
    run_start = index_;
  }
}

// Walks a string as parse_string does but builds nothing, and checks UTF-8 on the raw bytes
// between the quotes, where escapes are plain ASCII.
bool JsonTextReader::ignore_string() {
  const std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return fail_here(JsonSyntax::eof_while_parsing_string);
    const char c = text_[index_++];
    if (c == '"') {
      if (!utf8_check(text_.substr(start, index_ - 1 - start)).valid) {
        return fail_here(JsonSyntax::invalid_unicode_code_point);
      }
      return true;
    }
    if (c != '\\') return fail_here(JsonSyntax::control_character_in_string);
    // A skipped string only needs well-formed escapes.
    if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_string);
    const char e = text_[index_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t unused = 0;
        if (!decode_hex4(unused)) return false;
        break;
      }
      default:
        return fail_here(JsonSyntax::invalid_escape);
    }
  }
}

// Checks the JSON grammar by hand, because from_chars also takes forms such as "01" or "1.".
// Integers that fit 64 bits stay exact: unsigned without a minus sign, signed with one. All others
// become a double.
bool JsonTextReader::parse_number(JsonNumber& out) {
  const std::size_t start = index_;
  bool negative = false;
  if (peek() == '-') {
    eat();
    negative = true;
  }
  if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_value);
  const char lead = text_[index_++];
  // A leading zero must stand alone in the integer part: "0.5" is fine, "01" is not.
  if (lead == '0') {
    if (is_digit(peek())) return fail_at_peek(JsonSyntax::invalid_number);
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail_here(JsonSyntax::invalid_number);
  }
  const std::size_t integer_end = index_;
  bool is_float = false;
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) {
      return fail_at_peek(peek() < 0 ? JsonSyntax::eof_while_parsing_value
                                     : JsonSyntax::invalid_number);
    }
    while (is_digit(peek())) eat();
    is_float = true;
  }
  const std::size_t fraction_end = index_;
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (index_ >= text_.size()) return fail_here(JsonSyntax::eof_while_parsing_value);
    if (!is_digit(text_[index_++])) return fail_here(JsonSyntax::invalid_number);
    while (is_digit(peek())) eat();
    is_float = true;
  }
  const std::string_view literal = text_.substr(start, index_ - start);

  // An integer too large for its 64-bit kind is not an error; it falls through to the double
  // below. 18446744073709551615 stays exact, and one more becomes a double.
  if (!is_float) {
    const std::string_view digits = literal.substr(negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) {
      if (!negative) {
        out = {JsonNumber::Kind::unsigned_integer, magnitude, 0, 0};
        return true;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude <= kMinMagnitude) {
        // 2^63 does not fit a positive int64, so the lowest value is named directly, not made by
        // negating.
        const std::int64_t value = magnitude == kMinMagnitude
                                       ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
        out = {JsonNumber::Kind::signed_integer, 0, value, 0};
        return true;
      }
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow (refused) and underflow (zero) by the literal's decimal order.
    const std::size_t int_begin = start + (negative ? 1 : 0);
    // The power of ten of the first digit that is not zero: 2 for "123", -3 for "0.001". With the
    // exponent added it gives the size of the whole number.
    long order = 0;
    bool found = false;
    for (std::size_t k = int_begin; k < integer_end; ++k) {
      if (text_[k] != '0') {
        order = static_cast<long>(integer_end - k) - 1;
        found = true;
        break;
      }
    }
    // The integer part was all zeros; the search goes on after the point. Without a fraction,
    // integer_end equals fraction_end and the loop does not run.
    if (!found) {
      for (std::size_t k = integer_end + 1; k < fraction_end; ++k) {
        if (text_[k] != '0') {
          order = -static_cast<long>(k - integer_end);
          found = true;
          break;
        }
      }
    }
    long exponent = 0;
    if (fraction_end < index_) {
      std::string_view exp_text = text_.substr(fraction_end + 1, index_ - fraction_end - 1);
      bool exp_negative = false;
      if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
        exp_negative = exp_text[0] == '-';
        exp_text.remove_prefix(1);
      }
      for (char d : exp_text) {
        // The cap keeps a very long exponent from growing without bound; a value that large
        // already settles the outcome.
        exponent = std::min(exponent * 10 + (d - '0'), 1'000'000'000L);
      }
      if (exp_negative) exponent = -exponent;
    }
    // "123e400" gives 2 + 400, an overflow, and fails. "0.001e-400" gives -3 - 400, an underflow,
    // and becomes zero with its sign kept. With no digit other than zero, the value is zero
    // whatever the exponent says.
    if (found && order + exponent >= 0) return fail_here(JsonSyntax::number_out_of_range);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return fail_here(JsonSyntax::invalid_number);
  }
  out = {JsonNumber::Kind::floating, 0, 0, value};
  return true;
}

// Takes one level from the depth budget and fails on reaching zero, so a budget of 3 allows two
// open containers and the third bracket fails. Call it before eating the bracket, so the error
// points at the bracket.
bool JsonTextReader::enter_container() {
  if (--remaining_depth_ == 0) return fail_at_peek(JsonSyntax::recursion_limit_exceeded);
  return true;
}

// Checks and skips one value of any kind. For {"a":[1,2]} `open` grows to "{[", drops back to "{"
// at the closing bracket and is empty after the brace, which ends the walk. The depth budget still
// applies, so skipped text is held to a nesting limit too.
bool JsonTextReader::ignore_value() {
  // Iterative, with the open containers on a heap stack, so that depth costs no call stack.
  std::string open;
  // Keys are parsed in full, unlike skipped string values, so a lone surrogate in a key is
  // refused.
  std::string scratch;
  for (;;) {
    // A value begins here.
    int c = skip_whitespace();
    bool opened = false;
    switch (c) {
      case -1:
        return fail_at_peek(JsonSyntax::eof_while_parsing_value);
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        eat();
        if (!ignore_string()) return false;
        break;
      case '[':
      case '{':
        if (!enter_container()) return false;
        eat();
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          JsonNumber unused;
          if (!parse_number(unused)) return false;
          break;
        }
        return fail_at_peek(JsonSyntax::expected_value);
    }
    bool need_value = false;
    if (opened) {
      // A new container either closes at once, and then counts as a finished value below, or needs
      // its first element or member.
      c = skip_whitespace();
      if (open.back() == '[') {
        if (c == ']') {
          eat();
          leave_container();
          open.pop_back();
        } else if (c == -1) {
          return fail_at_peek(JsonSyntax::eof_while_parsing_list);
        } else {
          need_value = true;
        }
      } else {
        if (c == '}') {
          eat();
          leave_container();
          open.pop_back();
        } else {
          if (c == -1) return fail_at_peek(JsonSyntax::eof_while_parsing_object);
          if (c != '"') return fail_at_peek(JsonSyntax::key_must_be_a_string);
          eat();
          if (!parse_string(scratch) || !parse_colon()) return false;
          need_value = true;
        }
      }
    }
    // After a value: close what ends here, or move on to the next element or member.
    while (!need_value) {
      // The outermost value is complete. Text after it is left for the caller.
      if (open.empty()) return true;
      c = skip_whitespace();
      const bool in_array = open.back() == '[';
      const int closing = in_array ? ']' : '}';
      if (c == closing) {
        eat();
        leave_container();
        open.pop_back();
        continue;
      }
      if (c == ',') {
        eat();
        const int next = skip_whitespace();
        if (next == closing) return fail_at_peek(JsonSyntax::trailing_comma);
        if (next == -1) return fail_at_peek(JsonSyntax::eof_while_parsing_value);
        if (!in_array) {
          if (next != '"') return fail_at_peek(JsonSyntax::key_must_be_a_string);
          eat();
          if (!parse_string(scratch) || !parse_colon()) return false;
        }
        // Ends the inner loop; the outer one then reads the element, or the member's value after
        // its colon.
        need_value = true;
        continue;
      }
      if (c == -1) {
        return fail_at_peek(in_array ? JsonSyntax::eof_while_parsing_list
                                     : JsonSyntax::eof_while_parsing_object);
      }
      return fail_at_peek(in_array ? JsonSyntax::expected_list_comma_or_end
                                   : JsonSyntax::expected_object_comma_or_end);
    }
  }
}

// Answers 1 when an element should be read next, 0 at the closing bracket, which is left for
// end_array, and -1 on failure. The fail calls return false, so their conditional always gives -1.
// `first` must start true for each array.
int JsonTextReader::next_element(bool& first) {
  int c = skip_whitespace();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
    if (c == ']') return fail_at_peek(JsonSyntax::trailing_comma) ? 1 : -1;
    if (c == -1) return fail_at_peek(JsonSyntax::eof_while_parsing_value) ? 1 : -1;
    return 1;
  }
  if (c == -1) return fail_at_peek(JsonSyntax::eof_while_parsing_list) ? 1 : -1;
  // No comma is due before the first element. For "[,1]" the comma is left in place, so reading
  // the element runs into it.
  if (first) {
    first = false;
    return 1;
  }
  return fail_at_peek(JsonSyntax::expected_list_comma_or_end) ? 1 : -1;
}

// As next_element, but 1 also promises that the cursor is on a key's opening quote, which
// parse_key then eats. The closing brace is left for end_object.
int JsonTextReader::next_key(bool& first) {
  int c = skip_whitespace();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c == -1) {
    return fail_at_peek(JsonSyntax::eof_while_parsing_object) ? 1 : -1;
  } else if (first) {
    first = false;
  } else {
    return fail_at_peek(JsonSyntax::expected_object_comma_or_end) ? 1 : -1;
  }
  // Reached for the first key or after a comma, so a closing brace here can only follow a comma;
  // an empty object has already returned 0.
  if (c == '"') return 1;
  if (c == '}') return fail_at_peek(JsonSyntax::trailing_comma) ? 1 : -1;
  if (c == -1) return fail_at_peek(JsonSyntax::eof_while_parsing_value) ? 1 : -1;
  return fail_at_peek(JsonSyntax::key_must_be_a_string) ? 1 : -1;
}

// Only valid right after next_key has answered 1: it eats one byte without checking that it is the
// quote.
bool JsonTextReader::parse_key(std::string& key) {
  eat();
  return parse_string(key);
}

bool JsonTextReader::parse_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_at_peek(c == -1 ? JsonSyntax::eof_while_parsing_object : JsonSyntax::expected_colon);
}

// Closes an array; `ok` tells whether its contents were read without failure. After a failure the
// bracket is still eaten, which moves the position of a message not yet pinned, but the result
// stays false. If the caller stopped early, as after two elements of [1,2,3], the remaining one
// gives "trailing characters".
bool JsonTextReader::end_array(bool ok) {
  const int c = skip_whitespace();
  if (c == ']') {
    eat();
    return ok;
  }
  if (c == ',') {
    eat();
    const int next = skip_whitespace();
    // Tested after the comma and whitespace are passed, so the cursor moves in the failed case
    // too.
    if (!ok) return false;
    return fail_at_peek(next == ']' ? JsonSyntax::trailing_comma : JsonSyntax::trailing_characters);
  }
  if (!ok) return false;
  return fail_at_peek(c == -1 ? JsonSyntax::eof_while_parsing_list
                              : JsonSyntax::trailing_characters);
}

// Same contract as end_array, except that a comma is not eaten and is reported as trailing without
// a look at what follows it.
bool JsonTextReader::end_object(bool ok) {
  const int c = skip_whitespace();
  if (c == '}') {
    eat();
    return ok;
  }
  if (!ok) return false;
  if (c == ',') return fail_at_peek(JsonSyntax::trailing_comma);
  return fail_at_peek(c == -1 ? JsonSyntax::eof_while_parsing_object
                              : JsonSyntax::trailing_characters);
}

// Call once after the top value: only whitespace may remain, so "1 2" fails at the 2. An earlier
// failure is passed on unchanged.
bool JsonTextReader::finish() {
  if (failed_) return false;
  if (skip_whitespace() != -1) return fail_at_peek(JsonSyntax::trailing_characters);
  return true;
}

}  // namespace qm
