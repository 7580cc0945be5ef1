/*
 * Measures and cuts UTF-8 text by characters instead of bytes. Counting and cutting both step with
 * decode_at, whose length is at least 1 even for a malformed byte, so the loops finish on every
 * input and agree on where a character ends. Truncation builds on the two, while the blank test
 * uses the platform trim.
 */
#include "memory/memory_text.h"

#include "platform/utf8.h"

namespace qm {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // 1 for a byte that starts no valid sequence
};

// Decodes the character at `at`; an invalid byte decodes as itself with length 1.
Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts byte by byte: a trailing E2 82 gives two
  // characters.
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms (C0 80 decodes to 0, below 0x80) and surrogates are refused here.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {0xFFFD, 1};
  }
  return {value, length};
}

}  // namespace

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_at(text, at).length) ++count;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) {
    at += decode_at(text, at).length;
  }
  return text.substr(0, at);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  if (char_count(text) <= n) return std::string(text);
  // With n = 8, a text of 10 characters keeps 5 and the dots.
  std::string cut(first_chars(text, n >= 3 ? n - 3 : 0));
  cut += "...";
  return cut;
}

}  // namespace qm
