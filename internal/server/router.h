#pragma once
// Method first, then registration order. Paths are compared without regard to letter case and a
// trailing slash is ignored; parameters are handed over undecoded.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/server/http.h"

namespace quorvalent::server {

// The allowed request methods, in the order in which an "Allow" header lists them.
inline constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE",
                                                "CONNECT", "OPTIONS", "TRACE", "PATCH"};
bool IsAllowedMethod(std::string_view method);

class Router {
public:
    struct Segment {
        enum class Kind { Literal, IntParam, TextParam, Rest } kind;
        std::string text;  // literal text, or the parameter's name
    };
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<Segment> segments;
        Handler handler;
    };
    struct Match {
        enum class Outcome { Found, MethodNotAllowed, NotFound } outcome = Outcome::NotFound;
        const Route* route = nullptr;
        std::vector<std::pair<std::string, std::string>> params;
        std::string allow;  // for MethodNotAllowed: the methods that do have a route, joined with ", "
    };

    // `{name}` is an integer parameter, `{search}` any non-empty segment, a final `*` the rest.
    void Add(std::string method, std::string pattern, Handler handler);
    Match Find(std::string_view method, std::string_view path) const;
    const std::vector<Route>& Routes() const { return routes_; }

private:
    static bool MatchPath(const Route& route, const std::vector<std::string_view>& parts,
                          std::vector<std::pair<std::string, std::string>>* params);
    std::vector<Route> routes_;
};

}  // namespace quorvalent::server
