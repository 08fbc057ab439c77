#include "internal/server/router.h"

#include "internal/helpers/text.h"

namespace quorvalent::server {

bool IsAllowedMethod(std::string_view method) {
    for (auto m : kMethods)
        if (m == method) return true;
    return false;
}

namespace {
// Splits "/a/b/" into {"a", "b"}: the leading slash and one trailing slash are dropped.
std::vector<std::string_view> SplitPath(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (path.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}
}  // namespace

void Router::Add(std::string method, std::string pattern, Handler handler) {
    Route r{std::move(method), pattern, {}, std::move(handler)};
    for (auto part : SplitPath(pattern)) {
        if (part == "*") {
            r.segments.push_back({Segment::Kind::Rest, ""});
        } else if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            std::string name(part.substr(1, part.size() - 2));
            auto kind = name == "search" ? Segment::Kind::TextParam : Segment::Kind::IntParam;
            r.segments.push_back({kind, std::move(name)});
        } else {
            r.segments.push_back({Segment::Kind::Literal, std::string(part)});
        }
    }
    routes_.push_back(std::move(r));
}

bool Router::MatchPath(const Route& route, const std::vector<std::string_view>& parts,
                       std::vector<std::pair<std::string, std::string>>* params) {
    const auto& segs = route.segments;
    std::size_t i = 0;
    for (; i < segs.size(); ++i) {
        const auto& s = segs[i];
        if (s.kind == Segment::Kind::Rest) {
            if (params) {
                std::string rest;
                for (std::size_t k = i; k < parts.size(); ++k) {
                    if (k > i) rest.push_back('/');
                    rest.append(parts[k]);
                }
                params->emplace_back("*", std::move(rest));
            }
            return true;
        }
        if (i >= parts.size()) return false;
        auto part = parts[i];
        switch (s.kind) {
            case Segment::Kind::Literal:
                if (!helpers::IEquals(part, s.text)) return false;
                break;
            case Segment::Kind::IntParam: {
                if (!helpers::ParseInt(part)) return false;
                if (params) params->emplace_back(s.text, std::string(part));
                break;
            }
            case Segment::Kind::TextParam:
                if (part.empty()) return false;
                if (params) params->emplace_back(s.text, std::string(part));
                break;
            case Segment::Kind::Rest:
                break;
        }
    }
    return i == parts.size();
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
    auto parts = SplitPath(path);
    Match m;
    // GET routes answer HEAD as well.
    auto serves = [](const Route& r, std::string_view meth) {
        return r.method == meth || (meth == "HEAD" && r.method == "GET");
    };
    for (const auto& r : routes_) {
        if (!serves(r, method)) continue;
        std::vector<std::pair<std::string, std::string>> params;
        if (MatchPath(r, parts, &params)) {
            m.outcome = Match::Outcome::Found;
            m.route = &r;
            m.params = std::move(params);
            return m;
        }
    }
    for (auto meth : kMethods) {
        for (const auto& r : routes_) {
            if (serves(r, meth) && MatchPath(r, parts, nullptr)) {
                if (!m.allow.empty()) m.allow += ", ";
                m.allow += meth;
                break;
            }
        }
    }
    m.outcome = m.allow.empty() ? Match::Outcome::NotFound : Match::Outcome::MethodNotAllowed;
    return m;
}

}  // namespace quorvalent::server
