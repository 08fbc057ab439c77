#include "internal/services/env/intlit.h"

#include <limits>

namespace quorvalent::services::env {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;  // never a digit in any base we read
}

// Length of the UTF-8 sequence starting at s[i], or 0 when the bytes there are not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

std::string Reason(std::string_view text, const char* what) {
    return "strconv.ParseInt: parsing " + QuoteText(text) + ": " + what;
}

}  // namespace

std::string QuoteText(std::string_view s) {
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\a': out += "\\a"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\v': out += "\\v"; ++i; continue;
            default: break;
        }
        const std::size_t len = Utf8Length(s, i);
        if (len == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // C1 control characters U+0080..U+009F.
            out += "\\u00";
            const auto low = static_cast<unsigned char>(s[i + 1]);
            out += kHex[low >> 4];
            out += kHex[low & 0xF];
            i += 2;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
    return out;
}

std::expected<std::int64_t, std::string> ParseIntLiteral(std::string_view text) {
    const auto syntax = [&] { return std::unexpected(Reason(text, "invalid syntax")); };
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return syntax();

    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        const char p = s[1];
        if (p == 'x' || p == 'X') { base = 16; s.remove_prefix(2); }
        else if (p == 'o' || p == 'O') { base = 8; s.remove_prefix(2); }
        else if (p == 'b' || p == 'B') { base = 2; s.remove_prefix(2); }
        else base = 8;  // a bare leading 0; the 0 itself is a digit and stays
        if (s.empty()) return syntax();
    }

    // First the whole text must be well formed; only then does its size matter.
    bool prevDigit = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!prevDigit || i + 1 == s.size()) return syntax();
            prevDigit = false;
            continue;
        }
        if (DigitValue(s[i]) >= base) return syntax();
        prevDigit = true;
    }

    // Accumulate the magnitude unsigned so that the most negative value fits.
    const std::uint64_t limit = negative
        ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
        : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t n = 0;
    for (char c : s) {
        if (c == '_') continue;
        const auto d = static_cast<std::uint64_t>(DigitValue(c));
        if (n > (limit - d) / static_cast<std::uint64_t>(base)) {
            return std::unexpected(Reason(text, "value out of range"));
        }
        n = n * static_cast<std::uint64_t>(base) + d;
    }
    if (negative) {
        return n == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
    }
    return static_cast<std::int64_t>(n);
}

}  // namespace quorvalent::services::env
