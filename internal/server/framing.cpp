#include "internal/server/framing.h"

#include "internal/helpers/text.h"
#include "internal/server/http.h"

namespace quorvalent::server {

std::optional<std::string> FramingError(const std::vector<std::string_view>& transferEncodings, bool hasContentLength) {
    if (transferEncodings.empty()) return std::nullopt;
    if (hasContentLength) return "Transfer-Encoding and Content-Length together";
    // The codings of every field, as one list: only a single "chunked" is read.
    int codings = 0;
    bool chunked = false;
    for (auto field : transferEncodings) {
        std::size_t start = 0;
        while (start <= field.size()) {
            auto comma = field.find(',', start);
            auto coding = helpers::TrimSpace(
                field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (!coding.empty()) {
                ++codings;
                chunked = helpers::IEquals(coding, "chunked");
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    if (codings != 1 || !chunked) return "Unsupported Transfer-Encoding";
    return std::nullopt;
}

std::optional<std::string> HostError(const std::vector<std::string_view>& hosts, unsigned version) {
    if (hosts.size() > 1) return "more than one Host header";
    if (hosts.empty()) {
        if (version >= 11) return "missing Host header";
        return std::nullopt;
    }
    // A reg-name or an IP literal and a port: unreserved, percent-escapes, sub-delims, ":" and brackets.
    static constexpr std::string_view kAllowed = "-._~%!$&'()*+,;=:[]";
    for (const char c : hosts.front()) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && kAllowed.find(c) == std::string_view::npos) return "invalid Host header";
    }
    return std::nullopt;
}

}  // namespace quorvalent::server
