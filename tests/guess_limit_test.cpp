// The limit on password guessing: the table itself on a clock of the test's own, then the login
// and the metrics page over real sockets, from several loopback addresses at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/guess_limit.h"
#include "internal/server/metrics.h"
#include "internal/server/server.h"
#include "support/api_fixture.h"
#include "support/http_client.h"
#include "support/stub_sp.h"
#include "support/test_server.h"

namespace quorvalent::testing {
namespace {

using server::GuessLimit;
using namespace std::chrono_literals;

struct FakeClock {
    GuessLimit::Clock::time_point now{};
    std::function<GuessLimit::Clock::time_point()> Fn() {
        return [this] { return now; };
    }
};

// Try, then fail at once; the wait when refused, else 0.
int Fail(GuessLimit& limit, const std::string& name, const std::string& address) {
    auto a = limit.Try(name, address);
    if (!a) return a.error();
    a->Failed();
    return 0;
}

// Try with the right password; false when refused.
bool Succeed(GuessLimit& limit, const std::string& name, const std::string& address) {
    auto a = limit.Try(name, address);
    if (!a) return false;
    a->Succeeded();
    return true;
}

TEST(GuessLimitTable, AGuesserOfOneNameIsStoppedWhileTheOwnerGetsIn) {
    FakeClock clock;
    auto limit = GuessLimit::Make({.window = 60s, .perAddress = 20, .perName = 5}, clock.Fn());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 0) << i;
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 60);
    // The owner, elsewhere, has not been guessing.
    EXPECT_TRUE(Succeed(*limit, "alice", "198.51.100.2"));
    // Another address that fails once for the name meanwhile is stopped after that failure.
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.3"), 0);
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.3"), 60);
    // The guesser may still try other names, up to its address's own limit.
    EXPECT_EQ(Fail(*limit, "bob", "198.51.100.1"), 0);

    clock.now += 30s;
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 30);
    clock.now += 31s;  // the window is over
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 0);
}

TEST(GuessLimitTable, AnAddressIsStoppedWhateverNamesItTries) {
    FakeClock clock;
    auto limit = GuessLimit::Make({.window = 60s, .perAddress = 3, .perName = 5}, clock.Fn());
    struct Case {
        const char* guesser;
        const char* sameClient;   // counted with the guesser
        const char* otherClient;  // not
    };
    const Case cases[] = {
        {"198.51.100.1", "198.51.100.1", "198.51.100.2"},
        // An IPv6 client holds a whole /64; an IPv4 address written as IPv6 is that address.
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", "2001:db8:1:3::1"},
        {"203.0.113.5", "::ffff:203.0.113.5", "203.0.113.6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guesser);
        for (const char* name : {"a", "b", "c"}) EXPECT_EQ(Fail(*limit, name, c.guesser), 0);
        EXPECT_EQ(Fail(*limit, "d", c.sameClient), 60);
        EXPECT_EQ(Fail(*limit, "d", c.otherClient), 0);
    }
}

TEST(GuessLimitTable, AttemptsCountFromTheStartAndOnlyFailuresStay) {
    FakeClock clock;
    auto limit = GuessLimit::Make({.window = 60s, .perAddress = 20, .perName = 2}, clock.Fn());
    {
        // Sent at once, before any password is checked: the third is already refused.
        auto first = limit->Try("alice", "198.51.100.1");
        auto second = limit->Try("alice", "198.51.100.1");
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(limit->Try("alice", "198.51.100.1"));
        second->Succeeded();
        // `first` ends without a verdict (an internal error): it takes its count back too.
    }
    EXPECT_EQ(limit->Entries(), 0u) << "a success or no verdict leaves nothing behind";

    // A success forgives the client's earlier failures for that name.
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 0);
    EXPECT_TRUE(Succeed(*limit, "alice", "198.51.100.1"));
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 0);
    EXPECT_EQ(Fail(*limit, "alice", "198.51.100.1"), 60);
}

TEST(GuessLimitTable, TheTableStaysBoundedAndStillStopsTheLatestGuesser) {
    FakeClock clock;
    auto limit = GuessLimit::Make({.window = 60s, .perAddress = 20, .perName = 5, .maxEntries = 300}, clock.Fn());
    for (int i = 0; i < 5000; ++i) {
        clock.now += 1ms;
        Fail(*limit, "user" + std::to_string(i), "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    }
    EXPECT_LE(limit->Entries(), 300u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Fail(*limit, "victim", "198.51.100.9"), 0);
    EXPECT_GT(Fail(*limit, "victim", "198.51.100.9"), 0);
    // A very long name costs no more room than a short one.
    const std::string huge(1 << 20, 'x');
    for (int i = 0; i < 5; ++i) Fail(*limit, huge, "198.51.100.10");
    EXPECT_GT(Fail(*limit, huge, "198.51.100.10"), 0);
    EXPECT_EQ(Fail(*limit, huge + "y", "198.51.100.11"), 0);
}

TEST(GuessLimitTable, TheClientBehindATrustedProxyIsTheLastUntrustedHop) {
    std::vector<std::string> invalid;
    const auto proxies =
        server::TrustedProxies::Parse(" 10.0.0.0/8, 192.168.1.5,::1 , proxy.lan, 10.0.0.0/33,", &invalid);
    EXPECT_EQ(invalid, (std::vector<std::string>{"proxy.lan", "10.0.0.0/33"}));
    struct Case {
        std::string peer;
        std::vector<std::string> forwardedFor;  // one header line each
        std::string client;
    };
    const Case cases[] = {
        {"203.0.113.9", {"198.51.100.7"}, "203.0.113.9"},  // not a proxy of ours: the header is the client's word
        {"10.1.2.3", {}, "10.1.2.3"},
        {"10.1.2.3", {"198.51.100.7"}, "198.51.100.7"},
        {"10.1.2.3", {"6.6.6.6, 198.51.100.7"}, "198.51.100.7"},   // what the client wrote itself comes first
        {"10.1.2.3", {"198.51.100.7, 10.9.9.9"}, "198.51.100.7"},  // two proxies of ours
        {"10.1.2.3", {"6.6.6.6", " 198.51.100.7 "}, "198.51.100.7"},
        {"10.1.2.3", {"198.51.100.7, nonsense"}, "10.1.2.3"},
        {"::1", {"2001:db8::5"}, "2001:db8::5"},
        {"::ffff:10.1.2.3", {"198.51.100.7"}, "198.51.100.7"},
        {"192.168.1.5", {"10.0.0.1"}, "10.0.0.1"},  // every hop ours: the client is among them
        {"192.168.1.6", {"198.51.100.7"}, "192.168.1.6"},
    };
    for (const auto& c : cases) {
        server::Request req;
        req.remote = c.peer;
        for (const auto& line : c.forwardedFor) req.headers.emplace_back("X-Forwarded-For", line);
        EXPECT_EQ(server::ClientAddress(req, proxies), c.client) << c.peer;
    }
}

// ---- over real sockets

std::string LoginBody(const std::string& name, const std::string& password) {
    return boost::json::serialize(boost::json::object{{"username", name}, {"password", password}});
}

HttpResponse LoginFrom(const ApiServer& api, const std::string& source, const std::string& name,
                       const std::string& password, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return RequestFrom(source, api.Port(), "POST", "/api/v1/auth/login", headers, LoginBody(name, password));
}

// Sends the same request many times at once, each on its own connection, and counts the statuses.
template <class Send>
std::map<int, int> AtOnce(int n, Send send, std::vector<HttpResponse>* refused = nullptr) {
    std::vector<std::future<HttpResponse>> running;
    for (int i = 0; i < n; ++i) running.push_back(std::async(std::launch::async, send));
    std::map<int, int> statuses;
    for (auto& f : running) {
        auto r = f.get();
        ++statuses[r.status];
        if (r.status == 429 && refused) refused->push_back(std::move(r));
    }
    return statuses;
}

void ExpectRetryAfter(const HttpResponse& r) {
    const auto after = r.Header("Retry-After");
    ASSERT_TRUE(after);
    const int seconds = std::stoi(*after);
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 300);
}

class GuessLimitApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        direct_ = new ApiServer();
        proxied_ = new ApiServer(std::map<std::string, std::string>{{"TRUSTED_PROXIES", "127.0.0.1"}});
    }
    static void TearDownTestSuite() {
        delete direct_;
        delete proxied_;
    }
    static inline ApiServer* direct_ = nullptr;
    static inline ApiServer* proxied_ = nullptr;
};

TEST_F(GuessLimitApiTest, ALoginGuesserIsStoppedAcrossWorkersWhileTheOwnerGetsIn) {
    const ApiServer& api = *direct_;
    // More guesses at once than the limit, dealt to all the server's worker threads.
    std::vector<HttpResponse> refused;
    auto statuses = AtOnce(
        12, [&] { return LoginFrom(api, "127.0.0.2", ApiServer::kUser, "guess"); }, &refused);
    EXPECT_EQ(statuses[403], 5);
    EXPECT_EQ(statuses[429], 7);
    ASSERT_FALSE(refused.empty());
    ExpectRetryAfter(refused.front());
    const std::string after = *refused.front().Header("Retry-After");
    EXPECT_EQ(refused.front().body, R"({"error":"too many failed attempts: try again in )" + after + R"( seconds"})");

    // The guesser is refused even with the right password, and its own header changes nothing.
    EXPECT_EQ(LoginFrom(api, "127.0.0.2", ApiServer::kUser, ApiServer::kPassword).status, 429);
    EXPECT_EQ(
        LoginFrom(api, "127.0.0.2", ApiServer::kUser, ApiServer::kPassword, {"X-Forwarded-For: 198.51.100.1"}).status,
        429);
    // The owner, from another address, gets in; the guesser may still fail for other names.
    auto owner = LoginFrom(api, "127.0.0.3", ApiServer::kUser, ApiServer::kPassword);
    EXPECT_EQ(owner.status, 200) << owner.body;
    EXPECT_EQ(LoginFrom(api, "127.0.0.2", "nobody", "guess").status, 403);
}

TEST_F(GuessLimitApiTest, AnAddressTryingManyNamesIsStopped) {
    const ApiServer& api = *direct_;
    int n = 0;
    std::mutex mu;
    auto statuses = AtOnce(24, [&] {
        std::string name;
        {
            std::lock_guard lk(mu);
            name = "name" + std::to_string(n++);
        }
        return LoginFrom(api, "127.0.0.4", name, "guess");
    });
    EXPECT_EQ(statuses[403], 20);
    EXPECT_EQ(statuses[429], 4);
    EXPECT_EQ(LoginFrom(api, "127.0.0.4", ApiServer::kUser, ApiServer::kPassword).status, 429);
    EXPECT_EQ(LoginFrom(api, "127.0.0.5", ApiServer::kUser, ApiServer::kPassword).status, 200);
}

TEST(GuessLimitMetrics, TheMetricsPageStopsAGuesserLikeTheLogin) {
    StubServiceProvider sp(
        {{"BASIC_AUTH_USER", "watch"}, {"BASIC_AUTH_PASSWORD", "metrics-pw"}, {"JWT_SECRET_KEY", "k"}});
    const auto publicDir = std::filesystem::temp_directory_path() / ("qv-guess-" + std::to_string(::getpid()));
    std::filesystem::create_directories(publicDir);
    server::App app(sp, publicDir);
    app.Routes().Add("GET", "/metrics", server::MetricsHandler(sp));
    boost::asio::io_context ioc;
    TestServer serving(ioc, app);
    auto get = [&](const std::string& source, std::optional<std::string> credentials) {
        std::vector<std::string> headers;
        if (credentials) headers.push_back("Authorization: Basic " + *credentials);
        return RequestFrom(source, serving.Port(), "GET", "/metrics", headers);
    };
    const std::string good = "d2F0Y2g6bWV0cmljcy1wdw==";  // watch:metrics-pw
    const std::string bad = "d2F0Y2g6Z3Vlc3M=";           // watch:guess
    // Asking without credentials, as a browser does first, is no guess.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(get("127.0.0.6", std::nullopt).status, 401);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get("127.0.0.6", bad).status, 401);
    auto refused = get("127.0.0.6", good);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too Many Requests");
    ExpectRetryAfter(refused);
    EXPECT_EQ(get("127.0.0.7", good).status, 200);
    std::filesystem::remove_all(publicDir);
}

TEST_F(GuessLimitApiTest, BehindATrustedProxyTheForwardedClientIsCounted) {
    const ApiServer& api = *proxied_;
    const std::string via = "X-Forwarded-For: 198.51.100.7";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LoginFrom(api, "127.0.0.1", ApiServer::kUser, "guess", {via}).status, 403);
    EXPECT_EQ(LoginFrom(api, "127.0.0.1", ApiServer::kUser, ApiServer::kPassword, {via}).status, 429);
    // Another client behind the same proxy still gets in.
    EXPECT_EQ(
        LoginFrom(api, "127.0.0.1", ApiServer::kUser, ApiServer::kPassword, {"X-Forwarded-For: 198.51.100.8"}).status,
        200);
    // A peer that is not the proxy cannot pass itself off as fresh clients.
    const auto spoofed = [](int i) { return "X-Forwarded-For: 198.51.100." + std::to_string(20 + i); };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LoginFrom(api, "127.0.0.8", "nobody", "guess", {spoofed(i)}).status, 403);
    EXPECT_EQ(LoginFrom(api, "127.0.0.8", "nobody", "guess", {spoofed(5)}).status, 429);
}

}  // namespace
}  // namespace quorvalent::testing
