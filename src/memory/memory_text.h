#pragma once
// Text measured the way the memory features measure it: in Unicode scalar values, with Unicode
// White_Space as blanks. Bytes that are not valid UTF-8 count as one character each, so a stored
// value that is not clean UTF-8 is measured and cut without failing.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace qm {

// trim_white_space (platform/utf8.h) removes Unicode White_Space at both ends.
using ::qm::trim_white_space;

// True for an empty text and for one made of White_Space only.
bool is_blank(std::string_view text);

std::size_t char_count(std::string_view text);
// The first `n` characters (the whole text when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t n);

// The text itself when it has at most `n` characters, else its first n-3 characters and "...",
// so the result has exactly `n` characters. `n` is at least 3.
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace qm
