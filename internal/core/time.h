#pragma once
// Times are an instant plus the offset of the zone in which it is shown.
#include <chrono>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace quorvalent {

struct Instant {
    std::chrono::sys_time<std::chrono::microseconds> tp{};
    std::chrono::seconds offset{0};  // east of UTC; the wall clock is tp + offset

    friend bool operator==(const Instant&, const Instant&) = default;
};

// "YYYY-MM-DD HH:MM:SS" of the wall clock in the instant's own offset; the fraction is cut off.
std::string FormatTime(const Instant& t);
// The same text appended to `out`: for answers that write many times without a string each.
void AppendTime(std::string& out, const Instant& t);

// RFC 3339 text with the instant's offset ("2024-02-03T09:05:07.123456+02:00"), as bound to
// timestamp parameters.
std::string FormatRFC3339(const Instant& t);

// RFC 3339 date-time: date, "T", time with an optional fraction, then "Z" or "+hh:mm"/"-hh:mm".
// The instant keeps the offset written in the text.
Result<Instant> ParseRFC3339(std::string_view text);

// PostgreSQL's text output of timestamptz in ISO style ("2024-02-03 09:05:07.123456+02",
// offsets also as +05:30 or +05:30:12). The instant keeps the offset the server used.
Result<Instant> ParsePgTimestamp(std::string_view text);

// The current time, as an instant in UTC.
Instant NowUTC();

}  // namespace quorvalent
