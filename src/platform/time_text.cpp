/*
 * Converts between UTC instants and text. parse_rfc3339 moves one Cursor from left to right
 * through read_digits and expect, which answer an empty view on success or an error text, then
 * checks the ranges and subtracts the offset. The writers split an instant with to_civil and print
 * its parts: the RFC 3339 forms share format_auto_fraction and differ only in the zone suffix,
 * while the SQLite forms have a fixed layout.
 */
#include "platform/time_text.h"

#include <cstdio>

namespace qm {
namespace {

using namespace std::chrono;

constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// A reading position in the text. peek does no bounds check, so at_end must be false before it is
// called.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
};

// Exactly `width` digits.
std::string_view read_digits(Cursor& c, int width, int& out) {
  // Builds the number digit by digit: "05" gives 0, then 0 * 10 + 5. After a failure `out` holds
  // only the digits read so far and must not be used.
  out = 0;
  for (int k = 0; k < width; ++k) {
    if (c.at_end()) return kTooShort;
    const char ch = c.peek();
    if (ch < '0' || ch > '9') return kInvalid;
    out = out * 10 + (ch - '0');
    ++c.pos;
  }
  return {};
}

// Takes one character out of a set, not a sequence: "Tt " accepts a T, a t or a blank.
std::string_view expect(Cursor& c, std::string_view accepted) {
  if (c.at_end()) return kTooShort;
  if (accepted.find(c.peek()) == std::string_view::npos) return kInvalid;
  ++c.pos;
  return {};
}

struct Civil {
  int year, month, day, hour, minute, second;
  long nanos;
};

Civil to_civil(UtcTime instant) {
  // floor rounds down also before 1970, which keeps the time of day from going negative: one
  // nanosecond before the epoch is 1969-12-31 23:59:59.999999999.
  const auto day_point = floor<days>(instant);
  const year_month_day ymd{day_point};
  const hh_mm_ss<nanoseconds> hms{instant - day_point};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(unsigned(ymd.month())),
          static_cast<int>(unsigned(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count()),
          static_cast<long>(hms.subseconds().count())};
}

std::string format_auto_fraction(UtcTime instant, std::string_view zone) {
  const Civil c = to_civil(instant);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string s(buffer, static_cast<std::size_t>(n));
  // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120000000 gives .120, 120500000
  // gives .120500 and 1 gives .000000001. A whole second gets no fraction.
  if (c.nanos != 0) {
    if (c.nanos % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03ld", c.nanos / 1'000'000);
    } else if (c.nanos % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06ld", c.nanos / 1'000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09ld", c.nanos);
    }
    s.append(buffer, static_cast<std::size_t>(n));
  }
  s.append(zone);
  return s;
}

}  // namespace

UtcTime now_utc() {
  return time_point_cast<nanoseconds>(system_clock::now());
}

Result<UtcTime> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string_view e;
  // Stores the error text and answers whether there was one. The || chain below stops at the first
  // failure, so the fields are read in order and `e` keeps the first error.
  auto failed = [&](std::string_view err) { return !(e = err).empty(); };
  if (failed(read_digits(c, 4, y)) || failed(expect(c, "-")) || failed(read_digits(c, 2, mo)) ||
      failed(expect(c, "-")) || failed(read_digits(c, 2, d)) || failed(expect(c, "Tt ")) ||
      failed(read_digits(c, 2, h)) || failed(expect(c, ":")) || failed(read_digits(c, 2, mi)) ||
      failed(expect(c, ":")) || failed(read_digits(c, 2, s))) {
    return fail(std::string(e));
  }
  long nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    ++c.pos;
    if (c.at_end()) return fail(std::string(kTooShort));
    int digits = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are read but dropped: the fraction is cut, not rounded, and `nanos`
      // stays below one second.
      if (digits < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++digits;
      ++c.pos;
    }
    if (digits == 0) return fail(std::string(kInvalid));
    // Scales the fraction to nine digits: ".12" holds 12 and is multiplied by ten seven times,
    // giving 120000000.
    for (int k = digits; k < 9; ++k) nanos *= 10;
  }
  if (c.at_end()) return fail(std::string(kTooShort));
  int offset_minutes = 0;
  const char zone = c.peek();
  if (zone == 'Z' || zone == 'z') {
    ++c.pos;
  } else if (zone == '+' || zone == '-') {
    ++c.pos;
    int oh = 0, om = 0;
    if (failed(read_digits(c, 2, oh))) return fail(std::string(e));
    if (!c.at_end() && c.peek() == ':') ++c.pos;
    if (failed(read_digits(c, 2, om))) return fail(std::string(e));
    if (oh > 23 || om > 59) return fail(std::string(kOutOfRange));
    offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  } else {
    return fail(std::string(kInvalid));
  }
  if (!c.at_end()) return fail(std::string(kTooLong));

  // RFC 3339 allows :60 for a leap second. It rolls over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return fail(std::string(kOutOfRange));
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // Catches days that the plain range lets through, such as 30 February.
  if (!ymd.ok()) return fail(std::string(kOutOfRange));
  UtcTime instant = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
  // Local time minus its offset is UTC: 10:00 at +02:00 loses 120 minutes and becomes 08:00.
  instant -= minutes{offset_minutes};
  // Held instants are written back with four-digit years: refuse what an offset moves beyond.
  const int utc_year = static_cast<int>(year_month_day{floor<days>(instant)}.year());
  if (utc_year < 0 || utc_year > 9999) return fail(std::string(kOutOfRange));
  return instant;
}

std::string format_rfc3339_z(UtcTime instant) {
  return format_auto_fraction(instant, "Z");
}
std::string format_rfc3339_offset(UtcTime instant) {
  return format_auto_fraction(instant, "+00:00");
}
std::string now_rfc3339_z() {
  return format_rfc3339_z(now_utc());
}
std::string now_rfc3339_offset() {
  return format_rfc3339_offset(now_utc());
}

std::string format_sqlite_millis(UtcTime instant) {
  const Civil c = to_civil(instant);
  char buffer[64];
  // The fraction has three digits even when it is zero, and is cut rather than rounded: 120999999
  // nanoseconds print as .120.
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", c.year,
                              c.month, c.day, c.hour, c.minute, c.second, c.nanos / 1'000'000);
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The fraction is dropped, so two instants within the same second give the same text.
std::string format_sqlite_datetime(UtcTime instant) {
  const Civil c = to_civil(instant);
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", c.year,
                              c.month, c.day, c.hour, c.minute, c.second);
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace qm
