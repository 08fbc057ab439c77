#include "internal/helpers/search.h"

#include <unicode/uchar.h>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cstdint>
#include <cstdio>

#include "internal/core/utf8.h"
#include "internal/helpers/text.h"

namespace quorvalent::helpers {

namespace {

constexpr std::size_t kMinChars = 3;

bool LetterOrDigit(char32_t c) {
    // Marks count with the letters: a decomposed "é" and the vowel signs of many scripts are marks.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool Punctuation(char32_t c) {
    switch (c) {
        case U' ':
        case U'-':
        case U'\'':
        case U'\u2019':
        case U'.':
        case U',':
        case U'/':
        case U'&':
        case U'+':
        case U'#':
            return true;
        default:
            return false;
    }
}

std::string CodePoint(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

}  // namespace

std::optional<std::string> QueryUnescape(std::string_view s) {
    auto pct = boost::urls::make_pct_string_view(s);
    if (!pct) return std::nullopt;
    boost::urls::encoding_opts opt;
    opt.space_as_plus = true;
    return pct->decode(opt);
}

std::expected<std::string, std::string> CheckSearchText(std::string_view rawSegment) {
    const auto decoded = QueryUnescape(rawSegment);
    if (!decoded) return std::unexpected("the search text has a malformed percent escape");
    // Overlong forms, surrogates and truncated sequences fail: no byte pattern can pass for an
    // allowed character.
    char32_t cp = 0;
    bool word = false;
    for (std::size_t i = 0, n = 0; i < decoded->size(); i += n) {
        n = utf8::Decode(*decoded, i, cp);
        if (n == 0) return std::unexpected("the search text is not valid UTF-8");
        if (LetterOrDigit(cp)) {
            word = true;
        } else if (!Punctuation(cp)) {
            // Named by its code point: the character itself may be a control character.
            return std::unexpected("the search text may hold letters, digits, blanks and - ' . , / & + # only, not " +
                                   CodePoint(cp));
        }
    }
    const std::string_view cut = TrimSpace(*decoded);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < cut.size(); ++chars) i += utf8::Decode(cut, i, cp);  // valid: checked above
    if (chars < kMinChars)
        return std::unexpected("the search text needs at least 3 characters besides blanks at its ends");
    if (!word) return std::unexpected("the search text needs a letter or a digit");
    return std::string(cut);
}

std::optional<std::string> SearchText(std::string_view rawSegment) {
    auto text = CheckSearchText(rawSegment);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace quorvalent::helpers
