#pragma once
// The Unicode text rules of the knowledge area (white space, letters and numbers, lower case),
// on UTF-8 text, by the engine's Unicode tables.

#include <string>
#include <string_view>

namespace qm::unicode_text {

// The White_Space property.
bool is_white_space(unsigned code_point);
// The general categories L* and N*.
bool is_letter_or_number(unsigned code_point);
// Each character by its lower-case mapping.
std::string lower_case(std::string_view text);
// Without leading and trailing white space.
std::string_view trim(std::string_view text);

}  // namespace qm::unicode_text
