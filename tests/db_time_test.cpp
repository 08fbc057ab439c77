// The time texts of the database: the server's ISO output read back, RFC 3339 text written.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/core/time.h"

namespace quorvalent {
namespace {

using namespace std::chrono;

Instant At(int y, unsigned mo, unsigned d, int h, int mi, int s, int us, seconds offset) {
    Instant t;
    t.offset = offset;
    t.tp = sys_days(year_month_day{year(y), month(mo), day(d)}) + hours(h) + minutes(mi) + seconds(s) +
           microseconds(us) - offset;
    return t;
}

TEST(PgTimestampTest, ReadsTheServersOutputKeepingItsOffset) {
    struct Case {
        const char* text;
        Instant want;
    };
    const Case cases[] = {
        {"2024-02-03 09:05:07.123456+02", At(2024, 2, 3, 9, 5, 7, 123456, hours(2))},
        {"2024-02-03 09:05:07+00", At(2024, 2, 3, 9, 5, 7, 0, seconds(0))},
        {"2024-02-03 09:05:07.5-03:30", At(2024, 2, 3, 9, 5, 7, 500000, -(hours(3) + minutes(30)))},
        {"2024-02-03 09:05:07.000010+05:45", At(2024, 2, 3, 9, 5, 7, 10, hours(5) + minutes(45))},
        {"1930-01-01 12:00:00+00:19:32", At(1930, 1, 1, 12, 0, 0, 0, minutes(19) + seconds(32))},
        {"1999-12-31 23:59:59.999999-11", At(1999, 12, 31, 23, 59, 59, 999999, -hours(11))},
        {"2024-02-29 00:00:00+14", At(2024, 2, 29, 0, 0, 0, 0, hours(14))},
        {"0044-03-15 12:00:00+00 BC", At(-43, 3, 15, 12, 0, 0, 0, seconds(0))},
        {"12345-01-01 00:00:00+00", At(12345, 1, 1, 0, 0, 0, 0, seconds(0))},
        {"2024-02-03 09:05:07", At(2024, 2, 3, 9, 5, 7, 0, seconds(0))},  // without time zone: UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = ParsePgTimestamp(c.text);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->tp, c.want.tp);
        EXPECT_EQ(got->offset, c.want.offset);
    }
}

TEST(PgTimestampTest, RefusesWhatIsNotATimestamp) {
    for (const char* text :
         {"", "infinity", "-infinity", "2024-02-30 00:00:00+00", "2024-13-01 00:00:00+00", "2024-02-03 24:00:00+00",
          "2024-02-03 09:60:00+00", "2024-02-03 09:05:07+2", "2024-02-03 09:05:07+16", "2024-02-03 09:05:07.1234567+00",
          "2024-02-03 09:05:07+00 x", "2024-02-03", "24-02-03 09:05:07+00", "0000-01-01 00:00:00+00 BC"}) {
        SCOPED_TRACE(text);
        auto got = ParsePgTimestamp(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, std::string("invalid timestamp \"") + text + "\"");
    }
}

TEST(RFC3339Test, WritesTheInstantInItsOwnOffset) {
    struct Case {
        Instant t;
        const char* want;
    };
    const Case cases[] = {
        {At(2024, 2, 3, 9, 5, 7, 123456, hours(2)), "2024-02-03T09:05:07.123456+02:00"},
        {At(2024, 2, 3, 9, 5, 7, 0, seconds(0)), "2024-02-03T09:05:07Z"},
        {At(2024, 2, 3, 9, 5, 7, 500000, -(hours(3) + minutes(30))), "2024-02-03T09:05:07.5-03:30"},
        {At(2024, 2, 3, 0, 0, 0, 10, hours(5) + minutes(45)), "2024-02-03T00:00:00.00001+05:45"},
        {At(1930, 1, 1, 12, 0, 0, 0, minutes(19) + seconds(32)), "1930-01-01T12:00:00+00:19:32"},
        {At(1969, 12, 31, 23, 59, 59, 999999, seconds(0)), "1969-12-31T23:59:59.999999Z"},
        {At(-43, 3, 15, 12, 0, 0, 0, seconds(0)), "0044-03-15T12:00:00Z BC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(FormatRFC3339(c.t), c.want);
    }
}

}  // namespace
}  // namespace quorvalent
