#pragma once
// The one JSON writer of the backend: record writers and value trees both go through it.
//
// Compact style: no whitespace at all. Pretty style (the registry and meta files only): one
// member or element per line, two blanks of indentation per level, ": " after keys, "[]" / "{}"
// when empty, no line break after the last bracket.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm {

enum class JsonStyle { compact, pretty };

// Appends `text` as a JSON string: `"` and `\` escaped, \b \t \n \f \r by letter, every other
// byte below 0x20 as \u00xx (lowercase hex); everything else, 0x7F and non-ASCII included, as is.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::compact)
      : out_(out), style_(style) {}

  void begin_object();
  void key(std::string_view name);
  // A member name already written as a JSON string and its colon (see quoted_key_text): the
  // record writers name the same members many times.
  void quoted_key(std::string_view quoted) {
    begin_key();
    out_.append(quoted);
    if (style_ == JsonStyle::pretty) out_.push_back(' ');
    after_key_ = true;
  }
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void i64(std::int64_t value);
  void u64(std::uint64_t value);
  void f64(double value);  // null when not finite
  void f32(float value);   // null when not finite
  void string(std::string_view text);

  std::string& buffer() { return out_; }

 private:
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;  // the top-level value
    if (has_members_) out_.push_back(',');
    if (style_ == JsonStyle::pretty) newline_indent(depth_);
    has_members_ = true;
  }
  void begin_key() {
    if (has_members_) out_.push_back(',');
    if (style_ == JsonStyle::pretty) newline_indent(depth_);
    has_members_ = true;
  }
  void end_key() {
    if (style_ == JsonStyle::pretty) {
      out_.append(": ");
    } else {
      out_.push_back(':');
    }
    after_key_ = true;
  }
  void newline_indent(std::size_t depth);

  std::string& out_;
  JsonStyle style_;
  // Open objects and arrays, and whether the innermost one has a member yet: every enclosing one
  // has, since it holds the innermost.
  std::size_t depth_ = 0;
  bool has_members_ = false;
  bool after_key_ = false;
};

// `name` as a JSON string, quotes included, then ':', for JsonWriter::quoted_key.
std::string quoted_key_text(std::string_view name);

// Writes a value tree. Objects of nlohmann::json keep their keys sorted by bytes, so this is the
// writer of every document that the backend builds as a tree rather than as a record.
void write_json_value(JsonWriter& writer, const nlohmann::json& value);
std::string json_value_text(const nlohmann::json& value, JsonStyle style = JsonStyle::compact);

}  // namespace qm
