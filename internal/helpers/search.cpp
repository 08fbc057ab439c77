#include "internal/helpers/search.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cstdint>

#include "internal/helpers/text.h"

namespace quorvalent::helpers {

namespace {

constexpr std::size_t kMinChars = 3;

// Decodes one UTF-8 sequence at s[i], advancing i. Overlong forms, surrogates, values above
// U+10FFFF and truncated sequences give none, so that no byte pattern can pass as an allowed letter.
std::optional<char32_t> NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - i < len) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool Allowed(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U' ' ||
           (c >= 0x0410 && c <= 0x044F);
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view s) {
    auto pct = boost::urls::make_pct_string_view(s);
    if (!pct) return std::nullopt;
    boost::urls::encoding_opts opt;
    opt.space_as_plus = true;
    return pct->decode(opt);
}

std::optional<std::string> SearchText(std::string_view rawSegment) {
    // A malformed escape leaves nothing to search for, which the pattern below refuses.
    const std::string decoded = QueryUnescape(rawSegment).value_or(std::string{});
    if (decoded.empty()) return std::nullopt;
    for (std::size_t i = 0; i < decoded.size();) {
        auto cp = NextCodePoint(decoded, i);
        if (!cp || !Allowed(*cp)) return std::nullopt;
    }
    const std::string_view cut = TrimSpace(decoded);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < cut.size(); ++chars) NextCodePoint(cut, i);
    if (chars < kMinChars) return std::nullopt;
    return std::string(cut);
}

}  // namespace quorvalent::helpers
