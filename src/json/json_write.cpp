/*
 * Turns values into JSON text, appended to a string that the caller owns. The writer tracks
 * nesting with a depth count and a single has-members flag: opening a container clears the flag
 * and closing one sets it, and commas and line breaks follow from the two. Inside an object a key
 * must come before each value, and begin and end calls must pair up. Value trees are walked with a
 * heap-held stack that makes these same calls, so trees and records come out alike.
 */
#include "json/json_write.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "json/json_number.h"

namespace qm {

namespace {

// Whether any of the eight bytes of `word` is below 0x20, '"' or '\\' (bytes of 0x80 and above
// never are). It may answer true for a word without one, never false for a word with one.
bool may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // A zero byte borrows when 1 is taken from it, which sets its high bit. XOR with a repeated
  // character turns just the matching bytes into zero, so the same test finds quotes and
  // backslashes.
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // 0x1F - 0x20 wraps to 0xFF and is marked, 0x20 gives 0x00 and is not. `~word` drops bytes that
  // had the high bit from the start, such as 0xC3. A borrow can also mark the next byte, which
  // does no harm as only "any or none" is asked.
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// The length of the leading part of `text` that needs no escape, eight bytes at a time.
std::size_t plain_prefix(std::string_view text) {
  std::size_t i = 0;
  // Stops at the first suspect block or before a tail shorter than eight bytes, so the result is a
  // multiple of 8: for 20 plain bytes it is 16, and the caller checks the last 4 singly.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (may_need_escape(word)) break;
  }
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t plain = plain_prefix(text);
  std::size_t i = plain;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++i;
  }
  if (i == text.size()) {
    // Nearly every text needs no escape: one copy, quotes included.
    const std::size_t at = out.size();
    // The resize may move the buffer, so `text` must not be a view into `out`.
    out.resize(at + text.size() + 2);
    char* to = out.data() + at;
    to[0] = '"';
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(to + 1, text.data(), text.size());
    to[text.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  // Starts at 0 and not at `i`, because the plain part before `i` has not been copied yet. For
  // ab"c the loop starts at i = 2, appends ab, then the escaped quote, and the c follows after the
  // loop.
  std::size_t run_start = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::begin_object() {
  // Must run before the depth changes: the comma and indentation belong to the enclosing
  // container.
  before_value();
  out_.push_back('{');
  ++depth_;
  has_members_ = false;
}

void JsonWriter::key(std::string_view name) {
  begin_key();
  append_json_string(out_, name);
  end_key();
}

void JsonWriter::end_object() {
  const bool had = has_members_;
  // Lowered first, so that the closing bracket lines up with the line that opened the object.
  --depth_;
  if (had && style_ == JsonStyle::pretty) newline_indent(depth_);
  out_.push_back('}');
  // The enclosing container now holds at least this object, so its next member needs a comma.
  has_members_ = true;
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  has_members_ = false;
}

void JsonWriter::end_array() {
  const bool had = has_members_;
  --depth_;
  if (had && style_ == JsonStyle::pretty) newline_indent(depth_);
  out_.push_back(']');
  has_members_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::i64(std::int64_t value) {
  before_value();
  append_i64_text(out_, value);
}

void JsonWriter::u64(std::uint64_t value) {
  before_value();
  append_u64_text(out_, value);
}

void JsonWriter::f64(double value) {
  before_value();
  // JSON has no notation for NaN or the infinities.
  if (std::isfinite(value)) {
    append_f64_text(out_, value);
  } else {
    out_.append("null");
  }
}

void JsonWriter::f32(float value) {
  before_value();
  if (std::isfinite(value)) {
    append_f32_text(out_, value);
  } else {
    out_.append("null");
  }
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

// Each turn writes at most one value, then either closes the innermost container or picks its next
// child. For {"a":[1]} the turns are: open the object and write the key, open the array, write 1
// and close the array, close the object, return.
void write_json_value(JsonWriter& writer, const nlohmann::json& root) {
  // An explicit stack: a tree nested arbitrarily deep must not exhaust the call stack.
  struct Frame {
    // Frames point into the tree, which must stay unchanged until the walk ends.
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Frame> stack;
  const nlohmann::json* current = &root;
  for (;;) {
    if (current != nullptr) {
      const auto& v = *current;
      current = nullptr;
      switch (v.type()) {
        case nlohmann::json::value_t::object:
          writer.begin_object();
          stack.push_back({&v, v.cbegin()});
          break;
        case nlohmann::json::value_t::array:
          writer.begin_array();
          stack.push_back({&v, v.cbegin()});
          break;
        case nlohmann::json::value_t::string:
          writer.string(v.get_ref<const std::string&>());
          break;
        case nlohmann::json::value_t::boolean:
          writer.boolean(v.get<bool>());
          break;
        case nlohmann::json::value_t::number_integer:
          writer.i64(v.get<std::int64_t>());
          break;
        case nlohmann::json::value_t::number_unsigned:
          writer.u64(v.get<std::uint64_t>());
          break;
        case nlohmann::json::value_t::number_float:
          writer.f64(v.get<double>());
          break;
        default:
          writer.null();
          break;
      }
    }
    // A scalar root ends here on the first turn, a container root once its own frame is popped.
    if (stack.empty()) return;
    auto& top = stack.back();
    if (top.next == top.container->cend()) {
      if (top.container->is_object()) {
        writer.end_object();
      } else {
        writer.end_array();
      }
      stack.pop_back();
      continue;
    }
    if (top.container->is_object()) writer.key(top.next.key());
    // Points into the tree, not into the stack, so it stays valid when a later push moves the
    // frames.
    current = &*top.next;
    ++top.next;
  }
}

// Always in compact form; JsonWriter::quoted_key adds the blank that pretty style wants after the
// colon.
std::string quoted_key_text(std::string_view name) {
  std::string out;
  append_json_string(out, name);
  out.push_back(':');
  return out;
}

std::string json_value_text(const nlohmann::json& value, JsonStyle style) {
  std::string out;
  out.reserve(128);
  JsonWriter writer(out, style);
  write_json_value(writer, value);
  return out;
}

}  // namespace qm
