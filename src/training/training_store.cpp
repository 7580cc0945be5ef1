#include "training/training_store.h"

#include <algorithm>

#include "platform/random.h"

namespace qm {

Status execute(const sql::Connection& db, std::string_view statement,
               std::initializer_list<sql::Param> params) {
  auto st = db.prepare(statement);
  if (!st) return st.failure();
  if (auto bound = st->bind_all(std::span<const sql::Param>(params.begin(), params.size()));
      !bound) {
    return bound.failure();
  }
  return st->run();
}

Result<std::string> new_training_id(std::string_view prefix) {
  auto uuid = uuid_v4();
  if (!uuid) return uuid.failure();
  std::string id(prefix);
  id.append(*uuid);
  return id;
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at`, and its length in bytes. Texts here are valid UTF-8 (the
// JSON reader checks them); anything else counts as one byte that is not white space.
char32_t decode_code_point(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]));
  };
  const char32_t lead = byte(0);
  const std::size_t need = lead < 0x80   ? 1
                           : lead < 0xC0 ? 0
                           : lead < 0xE0 ? 2
                           : lead < 0xF0 ? 3
                                         : 4;
  if (need == 0 || at + need > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  length = need;
  switch (need) {
    case 1:
      return lead;
    case 2:
      return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return 0x10000;  // no four-byte code point is white space
  }
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 1;
    if (!is_unicode_space(decode_code_point(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 1;
    if (!is_unicode_space(decode_code_point(text, start, length))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::int64_t clamp_list_limit(std::optional<std::int64_t> limit, std::int64_t fallback,
                              std::int64_t most) {
  if (!limit) return fallback;
  return std::clamp<std::int64_t>(*limit, 1, most);
}

}  // namespace qm
