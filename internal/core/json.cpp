#include "internal/core/json.h"

#include <charconv>

#include "internal/core/utf8.h"

namespace quorvalent::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned cp) {
    out += "\\u";
    out.push_back(kHex[(cp >> 12) & 0xF]);
    out.push_back(kHex[(cp >> 8) & 0xF]);
    out.push_back(kHex[(cp >> 4) & 0xF]);
    out.push_back(kHex[cp & 0xF]);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // Most text needs no escape: copy such runs whole.
        std::size_t run = i;
        while (run < s.size()) {
            const unsigned char b = static_cast<unsigned char>(s[run]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    AppendEscape(out, c);
                    break;
                default:
                    if (c < 0x20) AppendEscape(out, c);
                    else out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::string_view piece = utf8::Next(s, i, cp);  // invalid UTF-8 becomes U+FFFD
        if (cp == 0x2028 || cp == 0x2029) AppendEscape(out, cp);
        else out.append(piece);
    }
    out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, p);
}

}  // namespace quorvalent::json
