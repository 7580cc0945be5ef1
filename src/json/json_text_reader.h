#pragma once
// A streaming reader of JSON text: records are read straight from the text in one pass, without
// first building a document. Members are seen in text order, so a repeated key is noticed before
// its value, and every failure ends with " at line L column C" (column counted in bytes).
//
// Record and field readers (records/record.h) drive it through the small set of steps below; most
// code never touches it directly and calls `read_json_text<T>(text)` instead.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/read_errors.h"

namespace qm {

enum class JsonSyntax {
  eof_while_parsing_value,
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  key_must_be_a_string,
  trailing_comma,
  trailing_characters,
  invalid_number,
  number_out_of_range,
  invalid_escape,
  invalid_unicode_code_point,
  control_character_in_string,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};

std::string_view json_syntax_text(JsonSyntax code);

class JsonTextReader {
 public:
  // At most this many arrays and objects may be open at once.
  static constexpr int kMaxDepth = 127;

  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // ---- looking at the text
  // Skips blanks, tabs, line feeds and carriage returns; the next byte, or -1 at the end.
  int skip_whitespace();
  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  }
  void eat() { ++index_; }

  // ---- failures (each returns false so that callers can `return in.fail...`)
  bool fail_at_peek(JsonSyntax code);  // position includes the byte looked at
  bool fail_here(JsonSyntax code);     // position after the bytes consumed so far
  // A failure of meaning (wrong type, missing field...): it takes its position when the value
  // that raised it has been read to its end (fix_position).
  bool fail_custom(std::string message);
  void fix_position();
  // Reads the value that stands here only to name it: "invalid type: {found}, expected {exp}".
  bool fail_invalid_type(std::string_view expected);

  bool failed() const { return failed_; }
  // The whole failure text: message, " at line L column C".
  std::string error_text() const;

  // ---- tokens
  bool parse_ident(std::string_view rest);  // after the first letter of true/false/null
  // After the opening quote: decodes the string into `out`, which is cleared first.
  bool parse_string(std::string& out);
  // At a '-' or a digit.
  bool parse_number(JsonNumber& out);
  // Skips one well-formed value of any kind (depth limit included).
  bool ignore_value();

  // ---- containers
  bool enter_container();  // before eating '[' or '{'
  void leave_container() { ++remaining_depth_; }
  // Array elements: 1 when an element stands at the cursor, 0 at the closing bracket (not
  // eaten), -1 on failure. `first` starts true.
  int next_element(bool& first);
  // Object members: 1 when a key's opening quote stands at the cursor, 0 at the closing brace.
  int next_key(bool& first);
  bool parse_key(std::string& key);  // eats the quote and reads the key
  bool parse_colon();
  // Ends an array or object whose content was read with outcome `ok`. The closing bracket is
  // eaten when it stands next, also after a failure; a failure already set is kept.
  bool end_array(bool ok);
  bool end_object(bool ok);
  // After the top-level value only whitespace may follow.
  bool finish();

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  bool set_failure(std::string message, std::size_t index);
  bool parse_escape(std::string& out);
  bool decode_hex4(std::uint16_t& out);
  bool ignore_string();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth + 1;

  bool failed_ = false;
  bool positioned_ = false;
  std::string message_;
  Position position_{0, 0};
};

}  // namespace qm
