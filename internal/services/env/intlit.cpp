#include "internal/services/env/intlit.h"

#include "internal/helpers/text.h"

namespace quorvalent::services::env {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;  // never a digit in any base we read
}

}  // namespace

std::expected<std::int64_t, std::string> ParseIntLiteral(std::string_view text) {
    const auto fail = [&](helpers::IntError e) { return std::unexpected(helpers::ParseIntReason(text, e)); };
    std::string_view s = text;
    std::string number;  // the sign and the digits, without prefix and underscores
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        number.push_back(s[0]);
        s.remove_prefix(1);
    }
    if (s.empty()) return fail(helpers::IntError::Syntax);

    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        const char p = s[1];
        if (p == 'x' || p == 'X') {
            base = 16;
            s.remove_prefix(2);
        } else if (p == 'o' || p == 'O') {
            base = 8;
            s.remove_prefix(2);
        } else if (p == 'b' || p == 'B') {
            base = 2;
            s.remove_prefix(2);
        } else base = 8;  // a bare leading 0; the 0 itself is a digit and stays
        if (s.empty()) return fail(helpers::IntError::Syntax);
    }

    // First the whole text must be well formed; only then does its size matter.
    bool prevDigit = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!prevDigit || i + 1 == s.size()) return fail(helpers::IntError::Syntax);
            prevDigit = false;
            continue;
        }
        if (DigitValue(s[i]) >= base) return fail(helpers::IntError::Syntax);
        prevDigit = true;
        number.push_back(s[i]);
    }
    auto v = helpers::ParseInt(number, base);
    if (!v) return fail(v.error());
    return *v;
}

}  // namespace quorvalent::services::env
