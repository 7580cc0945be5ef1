/*
 * Turns JSON text into a value tree by recursive descent over a `JsonTextReader`, or checks the
 * text without building a tree. `read_json_value` looks at the first character and hands arrays,
 * objects and numbers to helpers, which call it again for nested values. A failure is kept in the
 * reader while `false` travels up the calls, and the entry points turn it into a message at the
 * end.
 */
#include "training/json_document.h"

#include <string>
#include <utility>

namespace qm {

namespace {

// The elements of an array whose "[" is at the cursor. Recursion is bounded by the reader's depth
// limit, which refuses the container that would open past it.
bool read_json_array(JsonTextReader& in, nlohmann::json& out) {
  // Entered before "[" is consumed. A refusal returns at once, without the `leave_container` that
  // pairs with a successful entry.
  if (!in.enter_container()) return false;
  in.eat();
  // Set before the loop so that `[]` yields an empty array instead of the null a fresh value
  // holds.
  out = nlohmann::json::array();
  bool ok = true;
  bool first = true;
  for (;;) {
    const int r = in.next_element(first);
    // Negative is a failure, zero the end of the array, and positive means that an element
    // follows.
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    nlohmann::json element;
    if (!read_json_value(in, element)) {
      ok = false;
      break;
    }
    out.push_back(std::move(element));
  }
  // Errors break out of the loop rather than return, so the depth is given back on both paths and
  // `end_array` learns whether the elements were read.
  in.leave_container();
  return in.end_array(ok);
}

// The members of an object whose "{" is at the cursor, bounded as arrays are.
bool read_json_object(JsonTextReader& in, nlohmann::json& out) {
  if (!in.enter_container()) return false;
  in.eat();
  out = nlohmann::json::object();
  bool ok = true;
  bool first = true;
  std::string key;
  for (;;) {
    const int r = in.next_key(first);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    nlohmann::json member;
    if (!in.parse_key(key) || !in.parse_colon() || !read_json_value(in, member)) {
      ok = false;
      break;
    }
    // Assignment overwrites an earlier member: `{"a":1,"a":2}` ends with 2.
    out[key] = std::move(member);
  }
  in.leave_container();
  return in.end_object(ok);
}

// A number keeps the kind the reader gave it, so integers stay exact.
bool read_json_number(JsonTextReader& in, nlohmann::json& out) {
  JsonNumber number;
  if (!in.parse_number(number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      out = number.u;
      break;
    case JsonNumber::Kind::signed_integer:
      out = number.i;
      break;
    case JsonNumber::Kind::floating:
      out = number.f;
      break;
  }
  return true;
}

}  // namespace

bool read_json_value(JsonTextReader& in, nlohmann::json& out) {
  // The character is only peeked at, so each branch must eat it or pass it on to a helper that
  // does.
  const int c = in.skip_whitespace();
  switch (c) {
    case -1:
      return in.fail_at_peek(JsonSyntax::eof_while_parsing_value);
    case 'n':
      in.eat();
      // `out` is set before the rest of the word is checked, so its content counts only when the
      // function returns true.
      out = nullptr;
      return in.parse_ident("ull");
    case 't':
      in.eat();
      out = true;
      return in.parse_ident("rue");
    case 'f':
      in.eat();
      out = false;
      return in.parse_ident("alse");
    case '"': {
      in.eat();
      std::string text;
      if (!in.parse_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case '[':
      return read_json_array(in, out);
    case '{':
      return read_json_object(in, out);
    default:
      break;
  }
  // Only "-" or a digit starts a number; `+1` and `.5` end in the error below.
  if (c == '-' || (c >= '0' && c <= '9')) return read_json_number(in, out);
  return in.fail_at_peek(JsonSyntax::expected_value);
}

Status validate_json_text(std::string_view text, std::string_view description) {
  JsonTextReader in(text);
  // `finish` runs only after a whole value was read, and refuses text left behind it, as in `1 2`.
  if (in.ignore_value() && in.finish()) return {};
  std::string message = "Invalid ";
  message.append(description).append(": ").append(in.error_text());
  return fail(std::move(message));
}

Result<nlohmann::json> parse_json_document(std::string_view text) {
  JsonTextReader in(text);
  nlohmann::json value;
  if (!read_json_value(in, value) || !in.finish()) return fail(in.error_text());
  return value;
}

}  // namespace qm
