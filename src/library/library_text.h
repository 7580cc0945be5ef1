#pragma once
// Small text rules shared by the library's readers and the thread review: ASCII case folding,
// Unicode white space and letters or digits, and counting in Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode(std::string_view text);

// The words of the text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// Only the characters with the Unicode alphabetic or numeric property, in order.
std::string keep_alphanumeric(std::string_view word);

// The first `count` Unicode scalar values of valid UTF-8 text (the whole text when shorter).
std::string_view first_scalars(std::string_view text, std::size_t count);

}  // namespace qm
