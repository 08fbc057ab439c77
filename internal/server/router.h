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
inline constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                "CONNECT", "OPTIONS", "TRACE", "PATCH"};
bool IsAllowedMethod(std::string_view method);

// A pattern without its parameters' types ("/places/{placeId:int}" is "/places/{placeId}"): the
// name by which logs, metrics and the API document know a route.
std::string RouteName(std::string_view pattern);

class Router {
public:
    struct Segment {
        enum class Kind { Literal, IntParam, TextParam, Rest } kind;
        std::string text;  // literal text, or the parameter's name
    };
    struct Route {
        std::string method;
        std::string pattern;  // RouteName of the pattern as registered
        std::vector<Segment> segments;
        Handler handler;
        bool largeAnswer = false;  // see RouteSpec
    };
    struct Match {
        enum class Outcome { Found, MethodNotAllowed, NotFound } outcome = Outcome::NotFound;
        const Route* route = nullptr;
        std::vector<PathParam> params;
        std::string allow;  // for MethodNotAllowed: the methods that do have a route, joined with ", "
    };

    // Segments of the pattern: a literal, `{name:int}` (an optional sign and decimal digits within
    // the signed 64-bit range), `{name:text}` (any non-empty segment), or a final `*` for the rest.
    // A parameter without one of these types is a programming fault: std::invalid_argument.
    void Add(std::string method, std::string_view pattern, Handler handler, bool largeAnswer = false);
    Match Find(std::string_view method, std::string_view path) const;
    const std::vector<Route>& Routes() const { return routes_; }

private:
    static bool MatchPath(const Route& route, const std::vector<std::string_view>& parts,
                          std::vector<PathParam>* params);
    std::vector<Route> routes_;
};

}  // namespace quorvalent::server
