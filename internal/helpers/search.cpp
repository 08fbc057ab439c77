#include "internal/helpers/search.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cstdint>

#include "internal/core/utf8.h"
#include "internal/helpers/text.h"

namespace quorvalent::helpers {

namespace {

constexpr std::size_t kMinChars = 3;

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
    // Overlong forms, surrogates and truncated sequences fail too: no byte pattern can pass as an
    // allowed letter.
    char32_t cp = 0;
    for (std::size_t i = 0, n = 0; i < decoded.size(); i += n) {
        n = utf8::Decode(decoded, i, cp);
        if (n == 0 || !Allowed(cp)) return std::nullopt;
    }
    const std::string_view cut = TrimSpace(decoded);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < cut.size(); ++chars) i += utf8::Decode(cut, i, cp);  // valid: checked above
    if (chars < kMinChars) return std::nullopt;
    return std::string(cut);
}

}  // namespace quorvalent::helpers
