#include "memory/activation_trace_scan.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {
namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes of `word` that end a run of plain string text: a quote, a backslash or a control
// character. The lowest marked byte is exact (higher ones may be marked by a borrow), which is
// all a scan forward needs.
std::uint64_t string_stops(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kEveryByte * '"');
  const std::uint64_t backslash = word ^ (kEveryByte * '\\');
  return (((quote - kEveryByte) & ~quote) | ((backslash - kEveryByte) & ~backslash) |
          ((word - kEveryByte * 0x20) & ~word)) &
         kHighBits;
}

// The place, in bytes from the word's first, of the lowest marked byte.
unsigned first_marked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(marks)) / 8;
  }
}

bool string_stop(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// The first quote, backslash or control character from `at`, or `end`: sixteen bytes at a time
// where the processor has SSE2, else eight.
const char* find_string_stop(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return at + std::countr_zero(mask);
    at += 16;
  }
#endif
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    const std::uint64_t stops = string_stops(word);
    if (stops != 0) return at + first_marked(stops);
    at += 8;
  }
  while (at != end && !string_stop(*at)) ++at;
  return at;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `at`, or -1.
int code_unit_at(const char* at) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(at[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The text of a string's body whose escapes were already checked.
void unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    const char kind = raw[++i];
    switch (kind) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto code_point = static_cast<std::uint32_t>(code_unit_at(raw.data() + i + 1));
        i += 4;
        if (high_surrogate(static_cast<int>(code_point))) {
          const auto low = static_cast<std::uint32_t>(code_unit_at(raw.data() + i + 3));
          i += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        append_code_point(out, code_point);
        break;
      }
      default:  // '"', '\\', '/'
        out += kind;
    }
  }
}

// Whether a number's text reads as a finite double, in the C locale whatever the program's is.
bool finite_number(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(text);
  return std::isfinite(strtod_l(copy.c_str(), nullptr, c_locale));
}

// Which member of an entry a key names.
enum class EntryField : std::uint8_t { other, id, decision, estimated_chars };

// Told by length first: an entry's every key is asked, a dozen to an entry.
EntryField entry_field(std::string_view key) {
  const auto is = [&](std::string_view name) {
    return std::memcmp(key.data(), name.data(), name.size()) == 0;
  };
  switch (key.size()) {
    case 2:
      return is("id") ? EntryField::id : EntryField::other;
    case 8:
      return is("decision") ? EntryField::decision : EntryField::other;
    case 15:
      return is("estimated_chars") ? EntryField::estimated_chars : EntryField::other;
    default:
      return EntryField::other;
  }
}

class TraceScan {
 public:
  TraceScan(std::string_view text, std::vector<ActivationTraceEntry>& entries)
      : at_(text.data()), end_(text.data() + text.size()), entries_(entries) {}

  bool run() {
    if (end_ - at_ >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) at_ += 3;
    enum class Expect { value, key, after_value };
    Expect expect = Expect::value;
    for (;;) {
      switch (expect) {
        case Expect::value: {
          if (!skip_white_space()) return false;
          const char c = *at_;
          if (c == '{' || c == '[') {
            ++at_;
            const bool object = c == '{';
            open(object);
            if (!skip_white_space()) return false;
            if (*at_ == (object ? '}' : ']')) {
              ++at_;
              close();
              expect = Expect::after_value;
            } else {
              expect = object ? Expect::key : Expect::value;
            }
          } else if (c == '"') {
            ++at_;
            std::string_view raw;
            bool escaped = false;
            if (!scan_string(raw, escaped)) return false;
            string_value(raw, escaped);
            expect = Expect::after_value;
          } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::optional<std::int64_t> integer;
            if (!scan_number(integer)) return false;
            scalar_value(integer, std::nullopt);
            expect = Expect::after_value;
          } else {
            if (!scan_literal()) return false;
            scalar_value(std::nullopt, std::nullopt);
            expect = Expect::after_value;
          }
          break;
        }
        case Expect::key: {
          if (!skip_white_space() || *at_ != '"') return false;
          ++at_;
          std::string_view raw;
          bool escaped = false;
          if (!scan_string(raw, escaped)) return false;
          member_key(raw, escaped);
          if (!skip_white_space() || *at_ != ':') return false;
          ++at_;
          expect = Expect::value;
          break;
        }
        case Expect::after_value: {
          const bool more = skip_white_space();
          // Where a token could start, a zero byte ends the text, as in a C string.
          if (open_.empty()) return !more || *at_ == '\0';
          if (!more) return false;
          const char c = *at_++;
          const bool object = open_.back() != 0;
          if (c == ',') {
            expect = object ? Expect::key : Expect::value;
          } else if (c == (object ? '}' : ']')) {
            close();
          } else {
            return false;
          }
          break;
        }
      }
    }
  }

  bool found_list() const { return trace_is_list_; }

 private:
  // ---- the text's grammar

  // Past JSON white space; false at the end of the text.
  bool skip_white_space() {
    // Stored requests are compact: the next byte is nearly always the next token.
    if (at_ != end_ && static_cast<unsigned char>(*at_) > ' ') return true;
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    return at_ != end_;
  }

  // From just after the opening quote to just after the closing one; `raw` is the body as it
  // stands, `escaped` whether it holds an escape.
  bool scan_string(std::string_view& raw, bool& escaped) {
    const char* start = at_;
    for (;;) {
      at_ = find_string_stop(at_, end_);
      if (at_ == end_) return false;
      if (*at_ == '"') {
        raw = std::string_view(start, static_cast<std::size_t>(at_ - start));
        ++at_;
        return true;
      }
      if (*at_ != '\\') return false;  // a control character
      escaped = true;
      if (!skip_escape()) return false;
    }
  }

  // One escape, from its backslash: a lone surrogate, or a high one without its low one after
  // it, is no text.
  bool skip_escape() {
    if (end_ - at_ < 2) return false;
    const char kind = at_[1];
    at_ += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        if (end_ - at_ < 4) return false;
        const int unit = code_unit_at(at_);
        at_ += 4;
        if (unit < 0 || low_surrogate(unit)) return false;
        if (!high_surrogate(unit)) return true;
        if (end_ - at_ < 6 || at_[0] != '\\' || at_[1] != 'u') return false;
        const int low = code_unit_at(at_ + 2);
        at_ += 6;
        return low >= 0 && low_surrogate(low);
      }
      default:
        return false;
    }
  }

  // A number; `integer` is its value when it is an integer that fits a signed 64-bit value.
  // An integer beyond 64 bits is read as a double, as a fraction or an exponent is.
  bool scan_number(std::optional<std::int64_t>& integer) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const char* digits = at_;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++at_;
      }
    }
    const auto integer_digits = at_ - digits;
    bool fraction = false;
    bool exponent = false;
    if (at_ != end_ && *at_ == '.') {
      fraction = true;
      ++at_;
      if (!skip_digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      exponent = true;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!skip_digits()) return false;
    }
    if (!fraction && !exponent && !overflow) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (!negative && magnitude <= kMax) {
        integer = static_cast<std::int64_t>(magnitude);
        return true;
      }
      if (negative && magnitude <= kMax + 1) {
        integer = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
        return true;
      }
      if (!negative) return true;  // an unsigned 64-bit value: an integer, though not one of ours
    }
    // A double: without an exponent, only a number of more than 308 digits can be out of range.
    if (exponent || integer_digits > 300) {
      return finite_number(std::string_view(start, static_cast<std::size_t>(at_ - start)));
    }
    return true;
  }

  bool skip_digits() {
    const char* first = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != first;
  }

  bool scan_literal() {
    const auto left = static_cast<std::size_t>(end_ - at_);
    const std::string_view word = *at_ == 't' ? "true" : *at_ == 'f' ? "false" : "null";
    if (left < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) return false;
    at_ += word.size();
    return true;
  }

  // ---- where the value stands: the trace's reading, with a repeated name keeping its last value

  int depth() const { return static_cast<int>(open_.size()); }

  std::string_view text_of(std::string_view raw, bool escaped) {
    if (!escaped) return raw;
    unescape(raw, scratch_);
    return scratch_;
  }

  void member_key(std::string_view raw, bool escaped) {
    // Only the names on the trace's path are read.
    if (depth() == 1) {
      top_key_is_saved_memory_ = text_of(raw, escaped) == "saved_memory";
    } else if (depth() == 2 && in_saved_memory_) {
      saved_key_is_trace_ = text_of(raw, escaped) == "activation_trace";
    } else if (depth() == 4 && entry_open_) {
      entry_key_ = entry_field(text_of(raw, escaped));
    }
  }

  bool at_saved_memory() const {
    return depth() == 1 && top_is_object_ && top_key_is_saved_memory_;
  }
  bool at_trace() const { return depth() == 2 && in_saved_memory_ && saved_key_is_trace_; }

  // A value starting at the current place: `integer` and `decision` as far as it is one.
  void value_here(const std::optional<std::int64_t>& integer,
                  const std::optional<TraceDecision>& decision) {
    if (at_saved_memory()) {
      in_saved_memory_ = false;
      trace_is_list_ = false;
      entries_.clear();
    } else if (at_trace()) {
      trace_is_list_ = false;
      entries_.clear();
    } else if (depth() == 3 && in_trace_) {
      entries_.emplace_back();
    } else if (depth() == 4 && in_trace_ && entry_open_) {
      ActivationTraceEntry& entry = entries_.back();
      switch (entry_key_) {
        case EntryField::id:
          entry.id = integer;
          break;
        case EntryField::decision:
          entry.decision = decision.value_or(TraceDecision::other);
          break;
        case EntryField::estimated_chars:
          entry.estimated_chars = integer;
          break;
        case EntryField::other:
          break;
      }
    }
  }

  void scalar_value(const std::optional<std::int64_t>& integer,
                    const std::optional<TraceDecision>& decision) {
    if (depth() > 0) value_here(integer, decision);
  }

  void string_value(std::string_view raw, bool escaped) {
    // Only an entry's decision is read as text.
    if (depth() == 4 && in_trace_ && entry_open_ && entry_key_ == EntryField::decision) {
      const std::string_view text = text_of(raw, escaped);
      scalar_value(std::nullopt, text.starts_with("selected") ? TraceDecision::selected
                                 : text == "suppressed"       ? TraceDecision::suppressed
                                                              : TraceDecision::other);
    } else {
      scalar_value(std::nullopt, std::nullopt);
    }
  }

  void open(bool object) {
    if (depth() == 0) {
      top_is_object_ = object;
    } else {
      value_here(std::nullopt, std::nullopt);
      if (object && at_saved_memory()) {
        in_saved_memory_ = true;
        saved_key_is_trace_ = false;
      }
      if (!object && at_trace()) {
        in_trace_ = true;
        trace_is_list_ = true;
      }
      if (object && depth() == 3 && in_trace_) {
        entries_.back().is_object = true;
        entry_open_ = true;
        entry_key_ = EntryField::other;
      }
    }
    open_.push_back(object ? 1 : 0);
  }

  void close() {
    open_.pop_back();
    if (depth() == 3 && in_trace_) entry_open_ = false;
    if (depth() == 2 && in_trace_ && saved_key_is_trace_) in_trace_ = false;
    if (depth() == 1 && in_saved_memory_ && top_key_is_saved_memory_) in_saved_memory_ = false;
  }

  const char* at_;
  const char* end_;
  std::vector<ActivationTraceEntry>& entries_;
  std::vector<std::uint8_t> open_;  // 1 for an object, 0 for a list, outermost first
  std::string scratch_;             // an escaped name or decision, unescaped
  bool top_is_object_ = false;
  bool top_key_is_saved_memory_ = false;
  bool in_saved_memory_ = false;
  bool saved_key_is_trace_ = false;
  bool in_trace_ = false;
  bool entry_open_ = false;
  EntryField entry_key_ = EntryField::other;
  bool trace_is_list_ = false;
};

}  // namespace

bool scan_activation_trace(std::string_view json, std::vector<ActivationTraceEntry>& entries) {
  entries.clear();
  TraceScan scan(json, entries);
  const bool parsed = scan.run() && scan.found_list();
  if (!parsed) entries.clear();
  return parsed;
}

}  // namespace qm
