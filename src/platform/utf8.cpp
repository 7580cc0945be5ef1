/*
 * Checks UTF-8, describes or replaces what is malformed, trims Unicode white space and detects
 * plain ASCII. utf8_check finds the first bad place; utf8_error_detail words its result, and
 * utf8_lossy calls it again on the rest after each replacement. trim_white_space uses a decoder of
 * its own, decode_at, at both ends of the text.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace qm {

Utf8Check utf8_check(std::string_view bytes) {
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Stays 0 for a byte that cannot start a character: a stray continuation byte, 0xC0 and 0xC1
    // (overlong forms only), or 0xF5 and up (beyond U+10FFFF).
    int width = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    }
    // Covers the lead byte alone: a wrong second byte may itself start a character, so it is left
    // to be read anew.
    const Utf8Check bad{false, i, 1};
    if (width == 0) return bad;
    // Length 0 means that the text ended inside a character that was well-formed so far.
    if (i + 1 >= n) return {false, i, 0};
    const unsigned char second = at(i + 1);
    bool second_ok = false;
    if (width == 2) {
      second_ok = continuation(second);
    } else if (width == 3) {
      // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
      // would be a surrogate.
      if (first == 0xE0) {
        second_ok = second >= 0xA0 && second <= 0xBF;
      } else if (first == 0xED) {
        second_ok = second >= 0x80 && second <= 0x9F;
      } else {
        second_ok = continuation(second);
      }
    } else {
      // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
      // pass U+10FFFF.
      if (first == 0xF0) {
        second_ok = second >= 0x90 && second <= 0xBF;
      } else if (first == 0xF4) {
        second_ok = second >= 0x80 && second <= 0x8F;
      } else {
        second_ok = continuation(second);
      }
    }
    if (!second_ok) return bad;
    if (width == 2) {
      i += 2;
      continue;
    }
    if (i + 2 >= n) return {false, i, 0};
    // The bytes E2 82 41 end here with length 2: the first two began a character, and 41 stands
    // for itself.
    if (!continuation(at(i + 2))) return {false, i, 2};
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= n) return {false, i, 0};
    if (!continuation(at(i + 3))) return {false, i, 3};
    i += 4;
  }
  return {true, n, 0};
}

std::string utf8_error_detail(const Utf8Check& check) {
  if (check.error_length == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(check.valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(check.error_length) + " bytes from index " +
         std::to_string(check.valid_up_to);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Check check = utf8_check(bytes);
    if (check.valid) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, check.valid_up_to));
    // U+FFFD in UTF-8, one for each bad sequence: 61 E2 82 62 becomes a, U+FFFD, b.
    out.append("\xEF\xBF\xBD");
    // An incomplete tail is skipped whole; otherwise at least one byte goes, so the loop always
    // advances.
    const std::size_t skipped =
        check.error_length == 0 ? bytes.size() - check.valid_up_to : check.error_length;
    bytes.remove_prefix(check.valid_up_to + skipped);
  }
  return out;
}

namespace {

// Unicode white space ---------------------------------------------------------------------

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at `at`; answers its length in bytes (0 when malformed).
std::size_t decode_at(std::string_view text, std::size_t at, char32_t& out) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    out = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // Each further byte adds six bits: E3 80 80 gives 0x3, then 0xC0, then 0x3000, the ideographic
  // space.
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    out = (out << 6) | (next & 0x3F);
  }
  return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_at(text, begin, c);
    // Malformed bytes count as text, so they stop the trimming and are kept.
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t length = decode_at(text, start, c);
    // The character must end exactly at `end`; stray continuation bytes behind a complete one fail
    // this and stay.
    if (length != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_plain_ascii(std::string_view text) {
  // Collects the bytes with OR, so a top bit set in one of them survives to the mask at the end.
  // Empty text leaves 0 and counts as ASCII.
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy reads the word without requiring aligned text.
    std::memcpy(&word, text.data() + i, 8);
    bits |= word;
  }
  // The last bytes, fewer than eight, land in the lowest byte, which the mask tests too.
  for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

}  // namespace qm
