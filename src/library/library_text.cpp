/*
 * Walks UTF-8 text one character at a time through decode() and cuts it by character class: into
 * words, down to letters and digits, or after a number of characters. Functions that answer a
 * string_view return pieces of the caller's text, which must outlive them; the others build new
 * strings. The case functions change only A to Z and leave other bytes as they are.
 */
#include "library/library_text.h"

#include <locale.h>
#include <wctype.h>

#include "platform/utf8.h"

namespace qm {
namespace {

// Decodes one scalar value at `at`; answers its length, 1 for a byte that starts no valid
// sequence (that byte then stands for itself and counts as neither white space nor a letter).
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    out = 0xFFFD;
    return 1;
  }
  // A sequence cut off by the end of the text is passed one byte at a time, so the walk neither
  // reads past the end nor stalls.
  if (at + length > text.size()) {
    out = 0xFFFD;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    // Each continuation byte adds its low six bits: for C3 A9 the value starts as 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9, length 2.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  out = value;
  return length;
}

// glibc's C.UTF-8 classifies every Unicode character; a locale of our own keeps the process's
// global locale untouched.
locale_t unicode_locale() {
  // Made once, on first use, and never freed. If newlocale fails it stays null, and both tests
  // below answer false for characters from 0x80 up that they would look up here.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

bool is_unicode_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  if (c < 0x80) return false;
  const locale_t locale = unicode_locale();
  return locale != static_cast<locale_t>(0) && iswspace_l(static_cast<wint_t>(c), locale);
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  // decode() reports a broken byte as 0xFFFD, so such bytes are dropped; a real U+FFFD in the text
  // goes the same way.
  if (c == 0xFFFD) return false;
  const locale_t locale = unicode_locale();
  return locale != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), locale);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view trim_unicode(std::string_view text) {
  return trim_white_space(text);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode(text, at, c);
    if (is_unicode_space(c)) {
      // Between words word_start is npos, so a run of several spaces gives no empty words.
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length;
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string keep_alphanumeric(std::string_view word) {
  std::string out;
  std::size_t at = 0;
  while (at < word.size()) {
    char32_t c = 0;
    const std::size_t length = decode(word, at, c);
    if (is_unicode_alphanumeric(c)) out.append(word.substr(at, length));
    at += length;
  }
  return out;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Moves by whole sequences: for "éab" and a count of 2 the cut falls after byte 3.
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    char32_t c = 0;
    at += decode(text, at, c);
  }
  return text.substr(0, at);
}

}  // namespace qm
