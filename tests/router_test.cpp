#include <gtest/gtest.h>

#include "internal/server/cors.h"
#include "internal/server/router.h"
#include "internal/server/routes.h"

namespace quorvalent::server {
namespace {

Handler Named(std::string name) {
    return [name](Context& ctx) -> boost::asio::awaitable<Status> {
        ctx.res.body = name;
        co_return Status{};
    };
}

// The real route table, each route answering with its own index.
Router RealTable() {
    Router r;
    int i = 0;
    for (const auto& route : RouteTable()) r.Add(std::string(route.method), std::string(route.path), Named(std::to_string(++i)));
    return r;
}

std::string RouteNumber(const Router& r, const Router::Match& m) {
    if (m.outcome != Router::Match::Outcome::Found) return "-";
    return std::to_string(m.route - r.Routes().data() + 1);
}

TEST(Router, MatchesTheRouteTable) {
    Router r = RealTable();
    struct Case { const char* method; const char* path; std::string route; std::string param; };
    const Case cases[] = {
        {"POST", "/api/v1/auth/login", "1", ""},
        {"GET", "/api/v1/places/tree", "4", ""},
        {"GET", "/api/v1/places/5", "5", "5"},
        {"GET", "/api/v1/places/-3", "5", "-3"},
        {"GET", "/api/v1/places/+3", "5", "+3"},
        {"GET", "/api/v1/places/007", "5", "007"},
        {"GET", "/API/V1/PLACES/", "3", ""},
        {"GET", "/api/v1/places/7/nested", "6", "7"},
        {"GET", "/api/v1/things/notifications/expired", "30", ""},
        {"GET", "/api/v1/things/notifications/4", "29", "4"},
        {"GET", "/api/v1/tags/thing/7", "23", "7"},
        {"GET", "/api/v1/things/search/a%20b", "11", "a%20b"},
        {"GET", "/api/v1/things/search/Lamp", "11", "Lamp"},
        {"HEAD", "/api/v1/tags", "21", ""},
        {"POST", "/api/v1/tags/4/thing/9", "25", "4"},
        {"DELETE", "/api/v1/tags/4/thing/9", "28", "4"},
        {"PUT", "/api/v1/users/", "35", ""},
        {"GET", "/api/v1/places/abc", "-", ""},
        {"GET", "/api/v1/places/99999999999999999999", "-", ""},
        {"GET", "/api/v1/places/9223372036854775807", "5", "9223372036854775807"},
        {"GET", "/api/v1/places/-9223372036854775808", "5", "-9223372036854775808"},
        {"GET", "/api/v1/places/9223372036854775808", "-", ""},
        {"GET", "/api/v1/places/+-3", "-", ""},
        {"GET", "/api/v1/places/3.0", "-", ""},
        {"GET", "/api/v1/places//", "-", ""},
        {"GET", "/api/v1/things/search/", "-", ""},
    };
    for (const auto& c : cases) {
        auto m = r.Find(c.method, c.path);
        EXPECT_EQ(RouteNumber(r, m), c.route) << c.method << " " << c.path;
        if (!c.param.empty() && m.route) {
            ASSERT_FALSE(m.params.empty()) << c.path;
            EXPECT_EQ(m.params.front().second, c.param) << c.path;
        }
    }
}

TEST(Router, ReportsAllowedMethodsInFixedOrder) {
    Router r = RealTable();
    struct Case { const char* method; const char* path; Router::Match::Outcome outcome; const char* allow; };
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
        EXPECT_EQ(m.params.at(0).second, rest) << path;
    }
}

TEST(Cors, GrantsOrigins) {
    struct Case { const char* allowed; const char* origin; const char* granted; };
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
