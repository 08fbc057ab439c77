#include "internal/server/target.h"

#include <vector>

namespace quorvalent::server {

namespace {
// Number of dots when the segment is "." or ".." spelled with plain or percent-encoded dots
// ("%2e", any case), else 0: the static lookup decodes escapes, so it must not meet a ".." that
// the other steps took for a name.
int DotSegment(std::string_view seg) {
    int dots = 0;
    for (std::size_t i = 0; i < seg.size();) {
        if (seg[i] == '.') {
            ++i;
        } else if (seg.size() - i >= 3 && seg[i] == '%' && seg[i + 1] == '2' &&
                   (seg[i + 2] == 'e' || seg[i + 2] == 'E')) {
            i += 3;
        } else {
            return 0;
        }
        if (++dots > 2) return 0;
    }
    return dots;
}
}  // namespace

std::optional<Target> ParseTarget(std::string_view method, std::string_view target) {
    if (target == "*") {
        if (method != "OPTIONS") return std::nullopt;
        return Target{"*", ""};
    }
    if (target.empty() || target.front() != '/') return std::nullopt;
    Target t;
    const auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    if (q != std::string_view::npos) t.query = std::string(target.substr(q + 1));

    std::vector<std::string_view> segs;
    bool trailingSlash = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        trailingSlash = false;
        if (seg.empty()) {
            trailingSlash = true;  // "//" merges; a final "/" stays
        } else if (int dots = DotSegment(seg); dots == 1) {
            trailingSlash = true;  // "/a/." is "/a/"
        } else if (dots == 2) {
            if (segs.empty()) return std::nullopt;
            segs.pop_back();
            trailingSlash = true;
        } else {
            segs.push_back(seg);
        }
        if (last) break;
        start = slash + 1;
    }
    t.path.reserve(path.size());
    for (auto s : segs) t.path.append("/").append(s);
    if (t.path.empty() || trailingSlash) t.path.push_back('/');
    return t;
}

}  // namespace quorvalent::server
