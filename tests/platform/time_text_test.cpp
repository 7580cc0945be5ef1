// RFC 3339 reading (any offset, held in UTC) and the clock's written forms.

#include <gtest/gtest.h>

#include <regex>

#include "platform/time_text.h"

namespace qm {
namespace {

using namespace std::chrono;

// Builds an expected instant from UTC calendar fields. The time of day is added to midnight as
// plain durations, so an hour of 24 would roll into the next day instead of failing.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         nanoseconds{ns};
}

TEST(TimeText, Parses) {
  // The offset is subtracted to reach UTC: 01:30 at +0200 is 23:30 on the day before, and
  // 23:59:59.5 at -01:00 on 29 February lands on 1 March. Fraction digits past the ninth are cut
  // off, so .123456789123 keeps 123456789 ns.
  const struct {
    const char* text;
    UtcTime instant;
  } cases[] = {
      {"2024-01-01T00:00:00Z", at(2024, 1, 1, 0, 0, 0)},
      {"2024-01-01t00:00:00z", at(2024, 1, 1, 0, 0, 0)},
      {"2024-01-01 12:00:00+02:00", at(2024, 1, 1, 10, 0, 0)},
      {"2024-01-01T01:30:00+0200", at(2023, 12, 31, 23, 30, 0)},
      {"2024-02-29T23:59:59.5-01:00", at(2024, 3, 1, 0, 59, 59, 500'000'000)},
      {"2024-05-01T10:00:00.123456789123Z", at(2024, 5, 1, 10, 0, 0, 123'456'789)},
      {"2024-05-01T10:00:00.000001+00:00", at(2024, 5, 1, 10, 0, 0, 1'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.instant);
  }
}

TEST(TimeText, Refuses) {
  // Four texts tell apart input that stops early, a wrong character, leftover input and a field
  // out of range. 2023-02-29 is refused because 2023 is not a leap year, so the day is judged
  // against its own month and year.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "premature end of input"},
      {"2024-01-01", "premature end of input"},
      {"2024-01-01T10:00", "premature end of input"},
      {"2024-01-01T10:00:00", "premature end of input"},
      {"2024-01-01T10:00:00.", "premature end of input"},
      {"2024-01-01T10:00:00+02", "premature end of input"},
      {"2024/01/01T10:00:00Z", "input contains invalid characters"},
      {"2024-01-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-01-01X10:00:00Z", "input contains invalid characters"},
      {"2024-01-01T10:00:00Z ", "trailing input"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2023-02-29T10:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TimeText, WrittenForms) {
  // The fraction is left out when zero and otherwise takes three, six or nine digits, the fewest
  // that hold it: 120 microseconds give .000120. The SQLite forms cut instead of rounding, so 1500
  // microseconds give .001 and 999 ms disappear.
  const UtcTime whole = at(2024, 5, 1, 10, 0, 0);
  EXPECT_EQ(format_rfc3339_z(whole), "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_rfc3339_offset(whole), "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(format_rfc3339_z(whole + milliseconds{120}), "2024-05-01T10:00:00.120Z");
  EXPECT_EQ(format_rfc3339_z(whole + microseconds{120}), "2024-05-01T10:00:00.000120Z");
  EXPECT_EQ(format_rfc3339_offset(whole + nanoseconds{7}), "2024-05-01T10:00:00.000000007+00:00");
  EXPECT_EQ(format_sqlite_millis(whole + microseconds{1'500}), "2024-05-01T10:00:00.001Z");
  EXPECT_EQ(format_sqlite_datetime(whole + milliseconds{999}), "2024-05-01 10:00:00");

  const std::regex clock_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?)");
  const std::string z = now_rfc3339_z();
  const std::string offset = now_rfc3339_offset();
  // Dropping the suffix, one character for Z and six for +00:00, lets a single pattern serve both
  // forms.
  EXPECT_TRUE(std::regex_match(z.substr(0, z.size() - 1), clock_form)) << z;
  EXPECT_EQ(z.back(), 'Z');
  EXPECT_TRUE(std::regex_match(offset.substr(0, offset.size() - 6), clock_form)) << offset;
  EXPECT_EQ(offset.substr(offset.size() - 6), "+00:00");
  // What is written reads back as the same instant.
  const UtcTime now = now_utc();
  EXPECT_EQ(*parse_rfc3339(format_rfc3339_z(now)), now);
  EXPECT_EQ(*parse_rfc3339(format_rfc3339_offset(now)), now);
}

}  // namespace
}  // namespace qm
