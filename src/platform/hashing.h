#pragma once
// SHA-256 and hexadecimal text: content hashes and the capsule passphrase verifier.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qm {

// Lowercase hexadecimal, two digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Decodes hexadecimal text (either letter case). Fails with "Odd number of digits" or
// "Invalid character '{c}' at position {index}" (index counted in characters from 0; the first
// offending character is named whole, also when it is not ASCII).
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qm
