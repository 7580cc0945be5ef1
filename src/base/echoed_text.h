#pragma once
// A value of the caller's quoted back in a failure text. An argument can be megabytes long; the
// text that names it stays readable, and cheap to pass back to the page, with its start alone.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::size_t kMaxEchoedBytes = 200;

// `value` whole when short; otherwise its first kMaxEchoedBytes bytes at most, cut before a
// UTF-8 sequence rather than inside it, and an ellipsis.
inline std::string echoed(std::string_view value) {
  if (value.size() <= kMaxEchoedBytes) return std::string(value);
  std::size_t end = kMaxEchoedBytes;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return std::string(value.substr(0, end)) + "\u2026";
}

}  // namespace qm
