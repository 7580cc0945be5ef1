#include "knowledge/unicode_text.h"

#include <xapian.h>

namespace qm::unicode_text {

bool is_white_space(unsigned ch) {
  return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0x85 || ch == 0xA0 || ch == 0x1680 ||
         (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 || ch == 0x202F ||
         ch == 0x205F || ch == 0x3000;
}

bool is_letter_or_number(unsigned ch) {
  using Xapian::Unicode::category;
  switch (Xapian::Unicode::get_category(ch)) {
    case category::UPPERCASE_LETTER:
    case category::LOWERCASE_LETTER:
    case category::TITLECASE_LETTER:
    case category::MODIFIER_LETTER:
    case category::OTHER_LETTER:
    case category::DECIMAL_DIGIT_NUMBER:
    case category::LETTER_NUMBER:
    case category::OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string lower_case(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // ASCII lower-cases to ASCII; most chat text is ASCII, and the Unicode tables cost.
      lowered.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
      ++at;
      continue;
    }
    // A run of bytes at or above 0x80 holds whole sequences (an ASCII byte always ends one), so
    // the decoder reads it, invalid bytes included, as it would read the whole text.
    std::size_t end = at;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    for (Xapian::Utf8Iterator it(text.data() + at, end - at); it != Xapian::Utf8Iterator(); ++it) {
      Xapian::Unicode::append_utf8(lowered, Xapian::Unicode::tolower(*it));
    }
    at = end;
  }
  return lowered;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Find the first and last characters that are not white space, by their byte offsets.
  bool seen = false;
  for (Xapian::Utf8Iterator it(text.data(), text.size()); it != Xapian::Utf8Iterator(); ++it) {
    const std::size_t offset = static_cast<std::size_t>(it.raw() - text.data());
    if (is_white_space(*it)) continue;
    if (!seen) begin = offset;
    seen = true;
    Xapian::Utf8Iterator next = it;
    ++next;
    end = next == Xapian::Utf8Iterator() ? text.size()
                                         : static_cast<std::size_t>(next.raw() - text.data());
  }
  if (!seen) return {};
  return text.substr(begin, end - begin);
}

}  // namespace qm::unicode_text
