#include "platform/utf8.h"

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
    int width = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    }
    const Utf8Check bad{false, i, 1};
    if (width == 0) return bad;
    if (i + 1 >= n) return {false, i, 0};
    const unsigned char second = at(i + 1);
    bool second_ok = false;
    if (width == 2) {
      second_ok = continuation(second);
    } else if (width == 3) {
      if (first == 0xE0) {
        second_ok = second >= 0xA0 && second <= 0xBF;
      } else if (first == 0xED) {
        second_ok = second >= 0x80 && second <= 0x9F;
      } else {
        second_ok = continuation(second);
      }
    } else {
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
  while (!bytes.empty()) {
    const Utf8Check check = utf8_check(bytes);
    if (check.valid) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, check.valid_up_to));
    out.append("\xEF\xBF\xBD");
    const std::size_t skipped =
        check.error_length == 0 ? bytes.size() - check.valid_up_to : check.error_length;
    bytes.remove_prefix(check.valid_up_to + skipped);
  }
  return out;
}

}  // namespace qm
