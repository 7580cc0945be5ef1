#pragma once
// Instants in UTC and their texts.
//
// The clock's two written forms: RFC 3339 in UTC with "+00:00", or the same ending in "Z", each
// with as many fraction digits as the instant needs (none, 3, 6 or 9). Reading accepts RFC 3339
// with any offset ("Z", "z", "+02:00", "+0200") and a "T", "t" or blank between date and time,
// and converts the instant to UTC.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qm {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime now_utc();

// Failure texts: "premature end of input", "input contains invalid characters", "trailing
// input", "input is out of range" (also for an instant whose UTC year leaves 0000..9999).
Result<UtcTime> parse_rfc3339(std::string_view text);

std::string format_rfc3339_z(UtcTime instant);       // 2024-05-01T10:00:00.120Z
std::string format_rfc3339_offset(UtcTime instant);  // 2024-05-01T10:00:00.120+00:00
std::string now_rfc3339_z();
std::string now_rfc3339_offset();

// SQLite's own forms, for code that must write what the schema's defaults would write:
// strftime('%Y-%m-%dT%H:%M:%fZ','now') and datetime('now').
std::string format_sqlite_millis(UtcTime instant);    // 2024-05-01T10:00:00.120Z
std::string format_sqlite_datetime(UtcTime instant);  // 2024-05-01 10:00:00

}  // namespace qm
