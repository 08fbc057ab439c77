#include "internal/core/time.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace quorvalent {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The layout that clients see in parse errors; they know the form by this text.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

void AppendPadded(std::string& out, long long v, int width) {
    if (v < 0) {
        out += '-';
        v = -v;
    }
    char digits[24];  // formatted in place: this runs for every time of every answer
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    const auto n = static_cast<int>(end - digits);
    if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
    out.append(digits, end);
}

// Quotes a text for an error message: control and non-ASCII bytes as \xHH, so that a hostile
// value cannot put raw bytes into logs or answers.
std::string Quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

bool IsDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Exactly n digits at the front of s.
bool TakeDigits(std::string_view& s, std::size_t n, int& out) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsDigit(s, i)) return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text), rest_(text) {}

    Result<Instant> Run() {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!TakeDigits(rest_, 4, year)) return CannotParse("2006");
        if (!Literal("-")) return CannotParse("-");
        if (!TakeDigits(rest_, 2, month)) return CannotParse("01");
        if (month < 1 || month > 12) return OutOfRange("month");
        if (!Literal("-")) return CannotParse("-");
        if (!TakeDigits(rest_, 2, day)) return CannotParse("02");
        if (!Literal("Tt")) return CannotParse("T");
        if (!TakeDigits(rest_, 2, hour)) return CannotParse("15");
        if (hour >= 24) return OutOfRange("hour");
        if (!Literal(":")) return CannotParse(":");
        if (!TakeDigits(rest_, 2, minute)) return CannotParse("04");
        if (minute >= 60) return OutOfRange("minute");
        if (!Literal(":")) return CannotParse(":");
        if (!TakeDigits(rest_, 2, second)) return CannotParse("05");
        if (second >= 60) return OutOfRange("second");

        // Digits beyond the microsecond are cut off, not rounded.
        std::int64_t micros = 0;
        if (rest_.size() >= 2 && rest_[0] == '.' && IsDigit(rest_, 1)) {
            std::size_t n = 1;
            for (; IsDigit(rest_, n); ++n)
                if (n <= 6) micros = micros * 10 + (rest_[n] - '0');
            for (std::size_t k = n - 1; k < 6; ++k) micros *= 10;
            rest_.remove_prefix(n);
        }

        seconds offset{0};
        if (!rest_.empty() && (rest_[0] == 'Z' || rest_[0] == 'z')) {
            rest_.remove_prefix(1);
        } else {
            std::string_view zone = rest_;
            int oh = 0, om = 0;
            if (zone.size() < 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return CannotParse("Z07:00");
            std::string_view h = zone.substr(1, 2), m = zone.substr(4, 2);
            if (!TakeDigits(h, 2, oh) || !TakeDigits(m, 2, om)) return CannotParse("Z07:00");
            rest_.remove_prefix(6);
            if (oh >= 24) return OutOfRange("time zone offset hour");
            if (om >= 60) return OutOfRange("time zone offset minute");
            offset = hours(oh) + minutes(om);
            if (zone[0] == '-') offset = -offset;
        }
        if (!rest_.empty()) return Message(": extra text: " + Quote(rest_));

        const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                              std::chrono::day(day)};
        if (!ymd.ok()) return OutOfRange("day");

        const auto wall =
            std::chrono::sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
        return Instant{wall - offset, offset};
    }

private:
    // One character out of the accepted set.
    bool Literal(std::string_view accepted) {
        if (rest_.empty() || accepted.find(rest_[0]) == std::string_view::npos) return false;
        rest_.remove_prefix(1);
        return true;
    }

    std::unexpected<Error> CannotParse(std::string_view element) const {
        return Fail(Error::Plain("parsing time " + Quote(text_) + " as " + Quote(kLayout) + ": cannot parse " +
                                 Quote(rest_) + " as " + Quote(element)));
    }
    std::unexpected<Error> OutOfRange(std::string_view what) const {
        return Message(": " + std::string(what) + " out of range");
    }
    std::unexpected<Error> Message(const std::string& msg) const {
        return Fail(Error::Plain("parsing time " + Quote(text_) + msg));
    }

    std::string_view text_;
    // What is left to read. A failed step leaves it at the element it could not read, which is
    // the text that the error names.
    std::string_view rest_;
};

}  // namespace

void AppendTime(std::string& out, const Instant& t) {
    const auto wall = t.tp + t.offset;
    const auto day = floor<days>(wall);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss<seconds> tod{floor<seconds>(wall - day)};
    const int year = static_cast<int>(ymd.year());
    if (year >= 0 && year <= 9999) {
        // Written at once: an answer of a large household holds hundreds of thousands of times.
        const auto two = [](char* at, long long v) {
            at[0] = static_cast<char>('0' + v / 10);
            at[1] = static_cast<char>('0' + v % 10);
        };
        char text[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', ' ', '0', '0', ':', '0', '0', ':', '0', '0'};
        two(text, year / 100);
        two(text + 2, year % 100);
        two(text + 5, static_cast<unsigned>(ymd.month()));
        two(text + 8, static_cast<unsigned>(ymd.day()));
        two(text + 11, tod.hours().count());
        two(text + 14, tod.minutes().count());
        two(text + 17, tod.seconds().count());
        out.append(text, sizeof text);
        return;
    }
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    AppendPadded(out, static_cast<unsigned>(ymd.day()), 2);
    out += ' ';
    AppendPadded(out, tod.hours().count(), 2);
    out += ':';
    AppendPadded(out, tod.minutes().count(), 2);
    out += ':';
    AppendPadded(out, tod.seconds().count(), 2);
}

std::string FormatTime(const Instant& t) {
    std::string out;
    out.reserve(19);
    AppendTime(out, t);
    return out;
}

Result<Instant> ParseRFC3339(std::string_view text) { return Parser(text).Run(); }

Instant NowUTC() { return Instant{floor<microseconds>(std::chrono::system_clock::now()), seconds{0}}; }

}  // namespace quorvalent
