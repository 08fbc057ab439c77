/*
 * Turns route patterns into lists of segments and finds the route that serves a request. Add
 * parses a pattern once and appends it to routes_. Find splits the request path by the same
 * SplitPath, so that pattern and path line up segment by segment, and MatchPath compares them. The
 * order of Add calls decides between routes that match the same path.
 */
#include "internal/server/router.h"

#include <stdexcept>

#include "internal/helpers/text.h"

namespace quorvalent::server {

// Compares exactly, letter case included: "get" is not allowed.
bool IsAllowedMethod(std::string_view method) {
    for (auto m : kMethods)
        if (m == method) return true;
    return false;
}

namespace {
// Splits "/a/b/" into {"a", "b"}: the leading slash and one trailing slash are dropped.
std::vector<std::string_view> SplitPath(std::string_view path) {
    // "/" becomes empty and gives no segments. Only one slash is dropped at each end and inner
    // empty segments are kept: "/a//b" gives "a", "", "b".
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

std::string RouteName(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    bool inParam = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{') inParam = true;
        if (c == '}') inParam = false;
        // For "{id:int}" the colon is at 3 and the brace at 7: i becomes 6, the loop's step makes
        // it 7, and the brace is copied next, which gives "{id}". A colon outside braces is kept.
        if (c == ':' && inParam) {  // the type, up to the closing brace
            const auto close = pattern.find('}', i);
            if (close == std::string_view::npos) break;
            i = close - 1;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void Router::Add(std::string method, std::string_view pattern, Handler handler, bool largeAnswer) {
    Route r{std::move(method), RouteName(pattern), {}, std::move(handler), largeAnswer};
    for (auto part : SplitPath(pattern)) {
        // MatchPath stops at this segment, so whatever a pattern has after it is not compared.
        if (part == "*") {
            r.segments.push_back({Segment::Kind::Rest, ""});
        } else if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            const auto param = part.substr(1, part.size() - 2);
            const auto colon = param.find(':');
            const auto type = colon == std::string_view::npos ? std::string_view{} : param.substr(colon + 1);
            Segment::Kind kind;
            if (colon == 0)
                throw std::invalid_argument("route " + std::string(pattern) + ": a parameter without a name");
            if (type == "int") kind = Segment::Kind::IntParam;
            else if (type == "text") kind = Segment::Kind::TextParam;
            else
                throw std::invalid_argument("route " + std::string(pattern) + ": parameter " + std::string(param) +
                                            " needs the type int or text");
            // The colon is there by now: without one the type is empty and the check above has
            // thrown.
            r.segments.push_back({kind, std::string(param.substr(0, colon))});
        } else {
            r.segments.push_back({Segment::Kind::Literal, std::string(part)});
        }
    }
    // Appended only once every segment has parsed, so a pattern that throws leaves the table as it
    // was.
    routes_.push_back(std::move(r));
}

// Fills params only when it is given. A failed match can leave some behind, so Find passes a new
// vector for each route.
bool Router::MatchPath(const Route& route, const std::vector<std::string_view>& parts, std::vector<PathParam>* params) {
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
                params->push_back({"*", std::move(rest), std::nullopt});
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
                const auto v = helpers::ParseInt(part);
                if (!v) return false;
                if (params) params->push_back({s.text, std::string(part), *v});
                break;
            }
            case Segment::Kind::TextParam:
                // "/api/v1/things/search//" loses one slash and still ends in an empty segment,
                // which is refused here as a search text.
                if (part.empty()) return false;
                if (params) params->push_back({s.text, std::string(part), std::nullopt});
                break;
            // Handled before the switch.
            case Segment::Kind::Rest:
                break;
        }
    }
    // The pattern is used up; a path with segments left over is longer than the route and does not
    // match.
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
        std::vector<PathParam> params;
        if (MatchPath(r, parts, &params)) {
            m.outcome = Match::Outcome::Found;
            // Points into routes_: a later Add may move the routes, so none may run while a Match
            // is in use.
            m.route = &r;
            m.params = std::move(params);
            return m;
        }
    }
    // No route serves this method, so ask which methods would. With GET and POST routes on a path,
    // a PATCH gets "GET, HEAD, POST"; the break keeps a method from being listed twice.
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
