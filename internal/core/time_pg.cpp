// The two time texts exchanged with PostgreSQL: the server's ISO output of timestamptz, and the
// RFC 3339 text bound to timestamp parameters.
#include <chrono>
#include <cstdio>
#include <string>

#include "internal/core/time.h"

namespace quorvalent {

namespace {

using namespace std::chrono;

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool Done() const { return i_ == s_.size(); }
    bool Eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool EatWord(std::string_view w) {
        if (s_.substr(i_, w.size()) == w) {
            i_ += w.size();
            return true;
        }
        return false;
    }
    char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    // Exactly n digits (min..max when max > n).
    bool Digits(int minCount, int maxCount, long long& out, int* count = nullptr) {
        long long v = 0;
        int n = 0;
        while (n < maxCount && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            v = v * 10 + (s_[i_] - '0');
            ++i_;
            ++n;
        }
        if (count) *count = n;
        out = v;
        return n >= minCount;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

Error BadTimestamp(std::string_view text) { return Error::Plain("invalid timestamp \"" + std::string(text) + "\""); }

}  // namespace

Result<Instant> ParsePgTimestamp(std::string_view text) {
    Cursor c(text);
    long long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    if (!c.Digits(4, 7, year) || !c.Eat('-') || !c.Digits(2, 2, month) || !c.Eat('-') || !c.Digits(2, 2, day))
        return Fail(BadTimestamp(text));
    if (!c.Eat(' ') && !c.Eat('T')) return Fail(BadTimestamp(text));
    if (!c.Digits(2, 2, hour) || !c.Eat(':') || !c.Digits(2, 2, minute) || !c.Eat(':') || !c.Digits(2, 2, second))
        return Fail(BadTimestamp(text));
    if (c.Eat('.')) {
        int n = 0;
        if (!c.Digits(1, 6, micros, &n)) return Fail(BadTimestamp(text));
        for (; n < 6; ++n) micros *= 10;
    }
    // A timestamp without time zone carries no offset: it is read as UTC.
    long long offset = 0;
    if (c.Peek() == '+' || c.Peek() == '-') {
        const bool negative = c.Peek() == '-';
        c.Eat(c.Peek());
        long long oh = 0, om = 0, os = 0;
        if (!c.Digits(2, 2, oh)) return Fail(BadTimestamp(text));
        if (c.Eat(':')) {
            if (!c.Digits(2, 2, om)) return Fail(BadTimestamp(text));
            if (c.Eat(':') && !c.Digits(2, 2, os)) return Fail(BadTimestamp(text));
        }
        if (oh > 15 || om > 59 || os > 59) return Fail(BadTimestamp(text));
        offset = oh * 3600 + om * 60 + os;
        if (negative) offset = -offset;
    }
    if (c.EatWord(" BC")) {
        if (year == 0) return Fail(BadTimestamp(text));
        year = 1 - year;  // 1 BC is year 0
    }
    if (!c.Done()) return Fail(BadTimestamp(text));

    const year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                             std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return Fail(BadTimestamp(text));

    Instant t;
    t.offset = seconds(offset);
    t.tp = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros) - t.offset;
    return t;
}

std::string FormatRFC3339(const Instant& t) {
    const auto wall = t.tp + t.offset;
    const auto day = floor<days>(wall);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> hms{wall - day};
    const int y = static_cast<int>(ymd.year());
    // Years outside 1..9999 have no RFC 3339 form; PostgreSQL reads these spellings.
    const bool bc = y <= 0;
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", bc ? 1 - y : y,
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    if (auto us = hms.subseconds().count(); us != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    const long long off = t.offset.count();
    if (off == 0) {
        out += 'Z';
    } else {
        const long long a = off < 0 ? -off : off;
        n = std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
        out.append(buf, static_cast<std::size_t>(n));
        // Historical zones have offsets with seconds; dropping them would move the instant.
        if (a % 60 != 0) {
            n = std::snprintf(buf, sizeof buf, ":%02lld", a % 60);
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (bc) out += " BC";
    return out;
}

}  // namespace quorvalent
