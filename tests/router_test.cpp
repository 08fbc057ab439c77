#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "internal/api/v1/routes.h"
#include "internal/server/cors.h"
#include "internal/server/router.h"

namespace quorvalent::server {
namespace {

Handler Named(std::string name) {
    return [name](Context& ctx) -> boost::asio::awaitable<Status> {
        ctx.res.body = name;
        co_return Status{};
    };
}

// The real route table, each route answering with its own method and pattern.
Router RealTable() {
    Router r;
    for (const auto& route : api::v1::RouteTable())
        r.Add(std::string(route.method), route.path, Named(std::string(route.method) + " " + RouteName(route.path)));
    return r;
}

// The route that serves the request, by method and pattern; "-" for none.
std::string Served(const Router::Match& m) {
    if (m.outcome != Router::Match::Outcome::Found) return "-";
    return m.route->method + " " + m.route->pattern;
}

TEST(Router, MatchesTheRouteTable) {
    Router r = RealTable();
    struct Case {
        const char* method;
        const char* path;
        std::string route;
        std::string param;
        std::optional<std::int64_t> number;
    };
    const Case cases[] = {
        {"POST", "/api/v1/auth/login", "POST /api/v1/auth/login", "", {}},
        {"GET", "/api/v1/places/tree", "GET /api/v1/places/tree", "", {}},
        {"GET", "/api/v1/places/5", "GET /api/v1/places/{placeId}", "5", 5},
        {"GET", "/api/v1/places/-3", "GET /api/v1/places/{placeId}", "-3", -3},
        {"GET", "/api/v1/places/+3", "GET /api/v1/places/{placeId}", "+3", 3},
        {"GET", "/api/v1/places/007", "GET /api/v1/places/{placeId}", "007", 7},
        {"GET", "/API/V1/PLACES/", "GET /api/v1/places", "", {}},
        {"GET", "/api/v1/places/7/nested", "GET /api/v1/places/{parentPlaceId}/nested", "7", 7},
        {"GET", "/api/v1/things/notifications/expired", "GET /api/v1/things/notifications/expired", "", {}},
        {"GET", "/api/v1/things/notifications/4", "GET /api/v1/things/notifications/{thingId}", "4", 4},
        {"GET", "/api/v1/tags/thing/7", "GET /api/v1/tags/thing/{thingId}", "7", 7},
        {"GET", "/api/v1/things/search/a%20b", "GET /api/v1/things/search/{search}", "a%20b", {}},
        {"GET", "/api/v1/things/search/Lamp", "GET /api/v1/things/search/{search}", "Lamp", {}},
        {"GET", "/api/v1/things/search/12", "GET /api/v1/things/search/{search}", "12", {}},
        {"HEAD", "/api/v1/tags", "GET /api/v1/tags", "", {}},
        {"POST", "/api/v1/tags/4/thing/9", "POST /api/v1/tags/{tagId}/thing/{thingId}", "4", 4},
        {"DELETE", "/api/v1/tags/4/thing/9", "DELETE /api/v1/tags/{tagId}/thing/{thingId}", "4", 4},
        {"PUT", "/api/v1/users/", "PUT /api/v1/users", "", {}},
        {"GET", "/api/v1/places/abc", "-", "", {}},
        {"GET", "/api/v1/places/99999999999999999999", "-", "", {}},
        {"GET", "/api/v1/places/9223372036854775807", "GET /api/v1/places/{placeId}", "9223372036854775807", INT64_MAX},
        {"GET", "/api/v1/places/-9223372036854775808", "GET /api/v1/places/{placeId}", "-9223372036854775808",
         INT64_MIN},
        {"GET", "/api/v1/places/9223372036854775808", "-", "", {}},
        {"GET", "/api/v1/places/+-3", "-", "", {}},
        {"GET", "/api/v1/places/3.0", "-", "", {}},
        {"GET", "/api/v1/places//", "-", "", {}},
        {"GET", "/api/v1/things/search/", "-", "", {}},
    };
    for (const auto& c : cases) {
        auto m = r.Find(c.method, c.path);
        EXPECT_EQ(Served(m), c.route) << c.method << " " << c.path;
        if (!c.param.empty() && m.route) {
            ASSERT_FALSE(m.params.empty()) << c.path;
            EXPECT_EQ(m.params.front().text, c.param) << c.path;
            EXPECT_EQ(m.params.front().number, c.number) << c.path;
        }
    }
}

TEST(Router, TheTypeOfEachParameterIsInThePattern) {
    Router r;
    r.Add("GET", "/a/{id:int}/b/{name:text}", Named("typed"));
    auto m = r.Find("GET", "/a/-12/b/x%2Fy");
    ASSERT_EQ(m.outcome, Router::Match::Outcome::Found);
    EXPECT_EQ(m.route->pattern, "/a/{id}/b/{name}");
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[0].number, -12);
    EXPECT_EQ(m.params[1].text, "x%2Fy");
    EXPECT_FALSE(m.params[1].number.has_value());
    EXPECT_EQ(r.Find("GET", "/a/x/b/y").outcome, Router::Match::Outcome::NotFound);

    // A handler reads the values as the route typed them; asking for another is a programming fault.
    Request req;
    Context ctx(req);
    ctx.params = std::move(m.params);
    EXPECT_EQ(ctx.IntParam("id"), -12);
    EXPECT_EQ(ctx.Param("name"), "x%2Fy");
    EXPECT_THROW(ctx.IntParam("name"), std::logic_error);
    EXPECT_THROW(ctx.IntParam("other"), std::logic_error);

    for (const char* bad : {"/a/{id}", "/a/{id:integer}", "/a/{:int}", "/a/{id:}"})
        EXPECT_THROW(r.Add("GET", bad, Named("bad")), std::invalid_argument) << bad;
}

TEST(Router, ReportsAllowedMethodsInFixedOrder) {
    Router r = RealTable();
    struct Case {
        const char* method;
        const char* path;
        Router::Match::Outcome outcome;
        const char* allow;
    };
    const Case cases[] = {
        {"DELETE", "/api/v1/images", Router::Match::Outcome::MethodNotAllowed, "POST"},
        {"PUT", "/api/v1/places", Router::Match::Outcome::MethodNotAllowed, "GET, HEAD, POST"},
        {"PATCH", "/api/v1/places/3", Router::Match::Outcome::MethodNotAllowed, "GET, HEAD, PUT, DELETE"},
        {"GET", "/api/v1/auth/login", Router::Match::Outcome::MethodNotAllowed, "POST"},
        {"GET", "/api/v1/nothing", Router::Match::Outcome::NotFound, ""},
        {"GET", "/", Router::Match::Outcome::NotFound, ""},
    };
    for (const auto& c : cases) {
        auto m = r.Find(c.method, c.path);
        EXPECT_EQ(m.outcome, c.outcome) << c.method << " " << c.path;
        EXPECT_EQ(m.allow, c.allow) << c.method << " " << c.path;
    }
}

TEST(Router, WildcardTakesTheRest) {
    Router r;
    r.Add("GET", "/docs/*", Named("docs"));
    for (auto [path, rest] : {std::pair{"/docs/", ""}, {"/docs", ""}, {"/docs/a/b.js", "a/b.js"}}) {
        auto m = r.Find("GET", path);
        ASSERT_EQ(m.outcome, Router::Match::Outcome::Found) << path;
        EXPECT_EQ(m.params.at(0).text, rest) << path;
    }
}

TEST(Cors, GrantsOrigins) {
    struct Case {
        const char* allowed;
        const char* origin;
        const char* granted;
    };
    const std::string longHost = "https://" + std::string(250, 'a') + ".example.com";
    const Case cases[] = {
        {"", "https://x.test", "*"},
        {"https://a.test, https://b.test", "https://b.test", "https://b.test"},
        {"https://a.test", "https://b.test", ""},
        {"https://*.example.com", "https://shop.example.com", "https://shop.example.com"},
        {"https://*.example.com", "https://a.b.example.com", "https://a.b.example.com"},
        {"https://*.example.com", "http://shop.example.com", ""},
        {"https://*.example.com", "https://example.com", ""},
        {"https://*.example.com", "https://shop.example.org", ""},
        {"https://a.test,*", "https://z.test", "*"},
        {"https://*.example.com", longHost.c_str(), ""},
        {"https://a.test", "", ""},
    };
    for (const auto& c : cases) {
        auto cfg = MakeCorsConfig(c.allowed, "");
        EXPECT_EQ(GrantedOrigin(cfg, c.origin), c.granted) << c.allowed << " / " << c.origin;
    }
}

TEST(Cors, PreflightIsAnsweredAndOtherRequestsGoOn) {
    auto cfg = MakeCorsConfig("https://a.test", " GET, POST ");
    Request pre;
    pre.method = "OPTIONS";
    pre.headers = {{"Origin", "https://a.test"}, {"Access-Control-Request-Headers", "Authorization"}};
    Response res;
    ASSERT_TRUE(ApplyCors(cfg, pre, res));
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.Header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "https://a.test");
    EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), "GET,POST");
    EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "Authorization");

    Request get;
    get.method = "GET";
    get.headers = {{"Origin", "https://other.test"}};
    Response res2;
    EXPECT_FALSE(ApplyCors(cfg, get, res2));
    EXPECT_EQ(res2.Header("Vary"), "Origin");
    EXPECT_EQ(res2.Header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(MakeCorsConfig("", "").methods, "GET,POST,HEAD,PUT,DELETE,PATCH");
}

}  // namespace
}  // namespace quorvalent::server
