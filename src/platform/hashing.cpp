/*
 * Turns bytes into lowercase hexadecimal and back, hashes them with OpenSSL's SHA-256, and
 * compares strings without stopping at the first difference. Both sha256_hex overloads end in
 * hex_lower, the text one by viewing its characters as bytes. decode_hex reads digit pairs through
 * hex_value and words a bad digit with quoted_character.
 */
#include "platform/hashing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qm {
namespace {

// Answers 0 to 15, or -1 for a byte that is no digit: 'b' gives 1 + 10 = 11.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character that starts at `at`, quoted the way a character literal is written.
std::string quoted_character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte tells the length, so 0xC3 means two bytes. A character cut off by the end of the
  // text falls back to its first byte alone.
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  if (at + length > text.size()) length = 1;
  std::string body(text.substr(at, length));
  if (length == 1) {
    switch (lead) {
      case '\t':
        body = "\\t";
        break;
      case '\n':
        body = "\\n";
        break;
      case '\r':
        body = "\\r";
        break;
      case '\0':
        body = "\\0";
        break;
      case '\\':
        body = "\\\\";
        break;
      case '\'':
        body = "\\'";
        break;
      default:
        break;
    }
  }
  return "'" + body + "'";
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest over a built-in algorithm cannot fail short of memory exhaustion.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // SHA-256 fills only 32 bytes of the buffer; `length` keeps the rest out of the text.
  return hex_lower(std::span<const std::uint8_t>(digest, length));
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // Everything before a bad digit was ASCII, so its byte index is also its character index: "4g"
  // fails at position 1.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(static_cast<unsigned char>(text[i]));
    if (high < 0) {
      return fail("Invalid character " + quoted_character(text, i) + " at position " +
                  std::to_string(i));
    }
    const int low = hex_value(static_cast<unsigned char>(text[i + 1]));
    if (low < 0) {
      return fail("Invalid character " + quoted_character(text, i + 1) + " at position " +
                  std::to_string(i + 1));
    }
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes one length for both sides, so unequal sizes must be answered first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qm
