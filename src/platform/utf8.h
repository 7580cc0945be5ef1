#pragma once
// UTF-8 validation with the decoder's own account of the first fault.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

struct Utf8Check {
  bool valid = true;
  std::size_t valid_up_to = 0;   // bytes before the first fault
  std::size_t error_length = 0;  // bytes of the invalid sequence; 0 when the text ends inside one
};

Utf8Check utf8_check(std::string_view bytes);

// "invalid utf-8 sequence of {n} bytes from index {j}" or
// "incomplete utf-8 byte sequence from index {j}".
std::string utf8_error_detail(const Utf8Check& check);

// The text with every byte sequence that is no UTF-8 replaced by U+FFFD, for texts that carry
// paths or system messages to a reader that needs valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text; malformed
// bytes are kept.
std::string_view trim_white_space(std::string_view text);

// Whether no byte of `text` is 0x80 or above, eight at a time: most stored texts are plain ASCII
// and need no closer look.
bool is_plain_ascii(std::string_view text);

}  // namespace qm
