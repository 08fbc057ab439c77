/*
 * Exercises the /metrics endpoint from three sides: the handler run directly as a coroutine, the
 * formatting functions fed with fixed figures, and the whole application answering over a loopback
 * socket. Direct calls go through Call, which returns the handler's status and the response it
 * wrote as two separate things, because a 401 is written into the response while a 405 comes back
 * as an error. Telemetry and the background sampler belong to the process and not to one server,
 * so tests that read them compare with an earlier reading or poll for a bounded time. The
 * Prometheus tests also run promtool as a child process, with paths relative to the working
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "internal/api/v1/routes.h"
#include "internal/core/base64.h"
#include "internal/core/telemetry.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/basic_auth.h"
#include "internal/server/metrics.h"
#include "internal/server/prometheus.h"
#include "internal/server/server.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/stub_sp.h"
#include "support/test_server.h"

namespace quorvalent::server {
namespace {

namespace json = boost::json;

// The metrics page uses no service but the configuration.
class TestProvider : public testing::StubServiceProvider {
public:
    // Both strings go into the configuration as given, empty ones included, which is how the
    // empty-account test builds its half-filled accounts.
    TestProvider(std::string user, std::string password)
        : StubServiceProvider({{"BASIC_AUTH_USER", std::move(user)},
                               {"BASIC_AUTH_PASSWORD", std::move(password)},
                               {"JWT_SECRET_KEY", "metrics-test-secret"}}) {}
};

// Keeps the handler's result apart from the response. When status holds an error, nothing has
// turned it into a response yet, so a test must look at status.error() and not at res.status.
struct Answer {
    Status status;
    Response res;
};

// Runs the handler to its end on a private io_context and hands back what it left behind. The
// request and context are locals that the coroutine may refer to, so it has to finish before this
// function returns. The response is moved out last, once nothing can write to it any more.
Answer Call(const Handler& h, std::string method, HeaderList headers = {}) {
    Request req;
    req.method = std::move(method);
    req.path = req.target = "/metrics";
    req.headers = std::move(headers);
    Context ctx(req);
    boost::asio::io_context ioc;
    // The handler starts only inside ioc.run(), which returns when no work is left. By then the
    // future is ready, so get() does not block, and it rethrows an exception that escaped the
    // handler.
    auto done = boost::asio::co_spawn(ioc, h(ctx), boost::asio::use_future);
    ioc.run();
    Status st = done.get();
    return {std::move(st), std::move(ctx.res)};
}

std::string Base64(std::string_view s) { return base64::Encode(s); }

HeaderList Auth(std::string value) { return {{"Authorization", std::move(value)}}; }

// The ASSERT leaves only this helper, not the calling test, so a loop over many cases goes on
// after a failure. The label is what tells those cases apart in the output.
void ExpectUnauthorized(const Answer& a, const std::string& label) {
    ASSERT_TRUE(a.status.has_value()) << label << ": the 401 is written directly, not by the error handler";
    EXPECT_EQ(a.res.status, 401) << label;
    EXPECT_EQ(a.res.Header("WWW-Authenticate").value_or(""), "basic realm=Restricted") << label;
    EXPECT_EQ(a.res.body, "Unauthorized") << label;
}

TEST(BasicAuth, ReadsCredentialsInTheOneSpellingOfStandardBase64) {
    // "admin:pw" is YWRtaW46cHc=, and "admin:\xfb\xff\xbf" is YWRtaW46+/+/.
    BasicAuthConfig pw, binary;
    // The two accounts cover both endings of the encoding. "admin:pw" is 8 bytes, so its last
    // group holds 2 bytes and needs one "="; the binary one is 9 bytes, divides evenly by 3 and
    // has no padding. Its last three bytes, fb ff bf, split into the values 62 63 62 63, which
    // exercises both "+" and "/".
    pw.user = binary.user = "admin";
    pw.password = "pw";
    binary.password = "\xfb\xff\xbf";
    struct Case {
        const BasicAuthConfig* account;
        const char* encoded;
        bool accepted;
    };
    // In "cHc=" the last letter carries 4 bits of data and 2 unused bits. "c" is 28 (011100), with
    // the unused bits at zero; "d" is 29 (011101), so a lenient decoder would read "cHd=" as the
    // same "pw". Refusing it leaves exactly one accepted text for each pair of credentials.
    const Case cases[] = {
        {&pw, "YWRtaW46cHc=", true},      {&binary, "YWRtaW46+/+/", true},
        {&pw, "YWRtaW46cHc", false},       // padding missing
        {&pw, "YWRtaW46cHc=YQ==", false},  // data after the padding
        {&pw, "YWRtaW46cH=c", false},      // padding inside
        {&pw, "YWRtaW46cHd=", false},      // unused bits set: another spelling of the same bytes
        {&pw, "YWRtaW46 cHc=", false},     // a blank inside
        {&pw, "YWRtaW46cHc=\n", false},   {&binary, "YWRtaW46-_-_", false},  // the URL-safe alphabet
    };
    for (const auto& c : cases) {
        Request req;
        req.headers = {{"Authorization", std::string("Basic ") + c.encoded}};
        EXPECT_EQ(CheckBasicAuth(*c.account, req), c.accepted) << c.encoded;
    }
}

TEST(MetricsPage, BasicAuthentication) {
    TestProvider sp("admin", "s3cret");
    Handler h = MetricsHandler(sp);
    // Each row differs from the accepted credentials in one respect, so a failure points at one
    // check. The row with a trailing blank shows that the password is compared untrimmed, and
    // "s3cre" that a matching prefix is not enough.
    const std::pair<const char*, HeaderList> refused[] = {
        {"no header", {}},
        {"scheme only", Auth("Basic ")},
        {"bad base64", Auth("Basic !!!!")},
        {"no colon", Auth("Basic " + Base64("admins3cret"))},
        {"wrong scheme", Auth("Bearer " + Base64("admin:s3cret"))},
        {"wrong user", Auth("Basic " + Base64("root:s3cret"))},
        {"user in other case", Auth("Basic " + Base64("Admin:s3cret"))},
        {"wrong password", Auth("Basic " + Base64("admin:s3cre"))},
        {"password too long", Auth("Basic " + Base64("admin:s3cret "))},
        {"empty password", Auth("Basic " + Base64("admin:"))},
    };
    for (const auto& [label, headers] : refused) ExpectUnauthorized(Call(h, "GET", headers), label);
    // HEAD is authenticated first like the GET.
    ExpectUnauthorized(Call(h, "HEAD"), "HEAD without credentials");

    // The scheme name is matched without regard to case, unlike the user name, whose "Admin"
    // spelling is refused above.
    for (const char* scheme : {"Basic ", "basic ", "BASIC "}) {
        auto ok = Call(h, "GET", Auth(scheme + Base64("admin:s3cret")));
        ASSERT_TRUE(ok.status.has_value()) << scheme;
        EXPECT_EQ(ok.res.status, 200) << scheme;
        EXPECT_EQ(ok.res.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
        EXPECT_NE(ok.res.body.find("<title>Quorvalent metrics</title>"), std::string::npos);
    }
    // A password holding a colon: only the first colon splits.
    TestProvider colon("admin", "a:b");
    // "admin:a:b" has to split into "admin" and "a:b". Splitting at the last colon would give the
    // user "admin:a" and refuse a correct password.
    Handler hc = MetricsHandler(colon);
    EXPECT_EQ(Call(hc, "GET", Auth("Basic " + Base64("admin:a:b"))).res.status, 200);
}

// An account lacking a user, a password or both counts as not configured. Plain comparison would
// not do: with both empty, the credentials ":" match exactly, and they must still get a 401.
TEST(MetricsPage, EmptyAccountRefusesEveryone) {
    const std::pair<const char*, const char*> accounts[] = {{"", ""}, {"admin", ""}, {"", "s3cret"}};
    for (const auto& [user, password] : accounts) {
        TestProvider sp(user, password);
        Handler h = MetricsHandler(sp);
        // The middle entry is the configured account spelled out, such as "admin:" for an empty
        // password, so a refusal here cannot come from a mismatch.
        for (const auto& creds : {std::string(":"), std::string(user) + ":" + password, std::string("admin:s3cret")})
            ExpectUnauthorized(Call(h, "GET", Auth("Basic " + Base64(creds))),
                               std::string("account '") + user + "':'" + password + "' with " + creds);
    }
}

TEST(MetricsPage, JsonVariantAndMethods) {
    TestProvider sp("admin", "s3cret");
    Handler h = MetricsHandler(sp);
    HeaderList good = Auth("Basic " + Base64("admin:s3cret"));

    HeaderList asJson = good;
    asJson.emplace_back("Accept", "application/json");
    auto a = Call(h, "GET", asJson);
    ASSERT_TRUE(a.status.has_value());
    EXPECT_EQ(a.res.status, 200);
    EXPECT_EQ(a.res.Header("Content-Type").value_or(""), "application/json");
    // Boost.JSON keeps object members in the order they were parsed, so the vector comparisons
    // below check the order of the keys as well as their names.
    auto v = json::parse(a.res.body).as_object();
    std::vector<std::string> top, pid, os;
    for (const auto& kv : v) top.emplace_back(kv.key());
    for (const auto& kv : v.at("pid").as_object()) {
        pid.emplace_back(kv.key());
        EXPECT_TRUE(kv.value().is_number()) << kv.key();
    }
    for (const auto& kv : v.at("os").as_object()) {
        os.emplace_back(kv.key());
        EXPECT_TRUE(kv.value().is_number()) << kv.key();
    }
    EXPECT_EQ(top, (std::vector<std::string>{"pid", "os"}));
    EXPECT_EQ(pid, (std::vector<std::string>{"cpu", "ram", "conns"}));
    EXPECT_EQ(os, (std::vector<std::string>{"cpu", "ram", "total_ram", "load_avg", "conns"}));

    // Only exactly "application/json" selects the figures.
    HeaderList listed = good;
    // The header is compared as a whole and not parsed as a list, so naming application/json next
    // to another type still yields the HTML page.
    listed.emplace_back("Accept", "application/json, text/plain");
    EXPECT_EQ(Call(h, "GET", listed).res.Header("Content-Type").value_or(""), "text/html; charset=utf-8");

    // The page runs offline: no script or style from elsewhere, and it asks for its own figures.
    auto page = Call(h, "GET", good);
    EXPECT_EQ(page.res.body.find("http://"), std::string::npos);
    EXPECT_EQ(page.res.body.find("https://"), std::string::npos);
    EXPECT_EQ(page.res.body.find("<script src"), std::string::npos);
    // The page's script has to send exactly this Accept value, since that is what makes the same
    // address answer with figures instead of the page again.
    EXPECT_NE(page.res.body.find("\"Accept\": \"application/json\""), std::string::npos);
    EXPECT_NE(page.res.body.find("REFRESH_MS = 2800"), std::string::npos);

    // The credentials are good here, so the method check is what refuses. Without them HEAD gets a
    // 401, as the authentication test shows: authentication comes before the method check.
    for (const char* method : {"HEAD", "POST"}) {
        auto r = Call(h, method, good);
        ASSERT_FALSE(r.status.has_value()) << method;
        EXPECT_EQ(r.status.error().HttpStatus(), 405) << method;
        EXPECT_EQ(r.status.error().message, "Method Not Allowed") << method;
    }
}

TEST(MetricsJson, WireForm) {
    // The figures show the number format: 7.254 is cut to two decimals as 7.25, while 12.5 and
    // 0.75 get no padding zeros and the counts stay whole.
    MetricsSnapshot m{.pidCpu = 12.5,
                      .pidRam = 1048576,
                      .pidConns = 3,
                      .osCpu = 7.254,
                      .osRam = 2048,
                      .osTotalRam = 4096,
                      .osLoadAvg = 0.75,
                      .osConns = 9};
    EXPECT_EQ(MetricsJson(m), R"({"pid":{"cpu":12.5,"ram":1048576,"conns":3},)"
                              R"("os":{"cpu":7.25,"ram":2048,"total_ram":4096,"load_avg":0.75,"conns":9}})");
    // JSON has no spelling for NaN, so it is written as 0; otherwise one bad reading would make
    // the whole document unparsable.
    m.pidCpu = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(MetricsJson(m).find(R"("cpu":0,)"), std::string::npos);
}

// A connected loopback pair: both ends belong to this process.
struct LoopbackPair {
    // Declared first because the acceptor and both sockets are built on it; members are destroyed
    // in reverse order, so it also outlives them.
    boost::asio::io_context ioc;
    // Port 0 lets the system pick a free port, so several pairs can exist at once.
    boost::asio::ip::tcp::acceptor acceptor{ioc, {boost::asio::ip::address_v4::loopback(), 0}};
    boost::asio::ip::tcp::socket client{ioc}, server{ioc};
    LoopbackPair() {
        // Connecting before accepting works on a single thread, because the kernel completes the
        // handshake for a listening socket and queues the connection until accept takes it.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }
};

TEST(MetricsReader, ReadsTheProcessAndTheSystem) {
    MetricsReader reader;
    // This reading is also the starting point for the next one: the process's CPU share is
    // measured between two readings of the same reader, so the test must keep one reader
    // throughout.
    auto first = reader.Read();
    EXPECT_GT(first.pidRam, 0u);
    EXPECT_GT(first.osTotalRam, 0u);
    EXPECT_GT(first.osRam, 0u);
    EXPECT_LE(first.osRam, first.osTotalRam);
    EXPECT_LE(first.pidRam, first.osTotalRam);
    EXPECT_GE(first.osLoadAvg, 0);
    EXPECT_GE(first.osCpu, 0);
    EXPECT_LE(first.osCpu, 100);

    LoopbackPair pair;
    // Burn CPU on this thread, so that the process's share since the last reading is above 0.
    timespec start{}, now{};
    // Measures CPU time of this thread and not wall time, so on a busy machine the loop still does
    // a full 200 ms of work.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // volatile keeps the compiler from dropping the loop, whose result is otherwise unused.
    volatile std::uint64_t sink = 0;
    // The elapsed time combines seconds and nanoseconds, and the second part may be negative: from
    // 1 s 900 ms to 2 s 100 ms gives 1000 - 800 = 200, which ends the loop.
    do {
        for (int i = 0; i < 100000; ++i) sink = sink + i;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 200);

    auto second = reader.Read();
    EXPECT_GT(second.pidCpu, 0);
    EXPECT_GE(second.pidConns, 2) << "both ends of the loopback connection";
    EXPECT_GE(second.osConns, second.pidConns);

    pair.client.close();
    pair.server.close();
    // The pair's acceptor is open in both readings, so the drop of two comes from the closed ends.
    // An upper bound is used because other connections of the process may have gone as well.
    EXPECT_LE(reader.Read().pidConns, second.pidConns - 2);
}

TEST(MetricsSampler, RefreshesInTheBackground) {
    (void)CurrentMetrics();  // starts the sampler
    // More connections than any earlier test held, so only a fresh sample can count them all.
    std::vector<std::unique_ptr<LoopbackPair>> pairs;
    // Five pairs with two ends each make the 10 connections awaited below. They are held by
    // pointer because an io_context can be neither copied nor moved.
    for (int i = 0; i < 5; ++i) pairs.push_back(std::make_unique<LoopbackPair>());
    // The next sample, at most one period away, sees them.
    bool seen = false;
    // Polls for about 8 seconds at most (80 waits of 100 ms) and stops at the first sample that
    // counts all ten.
    for (int i = 0; i < 80 && !seen; ++i) {
        seen = CurrentMetrics().pidConns >= 10;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(seen);
}

TEST(MetricsPage, ServedOverHttp) {
    TestProvider sp("admin", "s3cret");
    // The provider, application and io_context are declared before the server that uses them, so
    // the server is destroyed first. Keep this order.
    auto app = Init(sp);
    boost::asio::io_context ioc;
    testing::TestServer server(ioc, *app);
    const std::string good = "Authorization: Basic " + Base64("admin:s3cret");

    auto anonymous = testing::Request(server.Port(), "GET", "/metrics");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.Header("WWW-Authenticate").value_or(""), "basic realm=Restricted");
    EXPECT_EQ(anonymous.body, "Unauthorized");

    auto page = testing::Request(server.Port(), "GET", "/metrics", {good});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Quorvalent metrics</title>"), std::string::npos);

    auto figures = testing::Request(server.Port(), "GET", "/metrics", {good, "Accept: application/json"});
    EXPECT_EQ(figures.status, 200);
    EXPECT_TRUE(json::parse(figures.body).at("os").as_object().contains("total_ram"));

    auto head = testing::Request(server.Port(), "HEAD", "/metrics", {good});
    // Over HTTP the handler's 405 error has become a JSON response, where the direct call saw only
    // an error status.
    EXPECT_EQ(head.status, 405);
    EXPECT_EQ(head.Header("Content-Type").value_or(""), "application/json");

    auto post = testing::Request(server.Port(), "POST", "/metrics", {good});
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.body, R"({"error":"Method Not Allowed"})");

    // Every answer with the page headers; the page's one inline script runs by its hash alone.
    const std::string policy = MetricsPagePolicy(page.body);
    // A SHA-256 digest is 32 bytes, which base64 writes as 43 characters and one "=".
    EXPECT_TRUE(std::regex_match(policy, std::regex("default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]{43}='; .*"
                                                    "frame-ancestors 'none'.*")))
        << policy;
    // The refusal and the JSON answer must carry the same policy as the page, although neither
    // holds the script.
    for (const auto* r : {&anonymous, &page, &figures}) {
        EXPECT_EQ(r->Header("Content-Security-Policy").value_or(""), policy) << r->status;
        EXPECT_EQ(r->Header("X-Content-Type-Options").value_or(""), "nosniff") << r->status;
    }
}
}  // namespace
}  // namespace quorvalent::server

namespace quorvalent::server {
namespace {

// promtool, from the test's working directory (cmd/app); scripts/install-deps.sh unpacks it.
constexpr const char* kPromtool = "../../.tools/promtool";

// Runs "promtool check metrics" on the text; its exit status and what it printed.
std::pair<int, std::string> PromtoolCheck(const std::string& text) {
    // The process id keeps test processes running side by side from overwriting each other's file.
    const auto file = std::filesystem::temp_directory_path() / ("qv-metrics-" + std::to_string(::getpid()) + ".txt");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // promtool opens the file.
    std::ofstream(file) << text;
    const std::string cmd = std::string(kPromtool) + " check metrics < " + file.string() + " 2>&1";
    std::string out;
    // A failed start returns -1, which no caller can take for success. Otherwise the output is
    // read to its end before pclose, so the child cannot stall on a full pipe.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the child and returns a wait status, not the exit code: exit code 3 arrives
    // as 768, and WEXITSTATUS turns it back into 3.
    const int status = ::pclose(p);
    std::filesystem::remove(file);
    return {WEXITSTATUS(status), out};
}

// Over a real socket: the Prometheus text passes a real parser and linter, names requests by
// their route pattern (never the raw path), and is behind the same Basic authentication.
TEST(PrometheusText, PassesPromtoolAndNamesRoutesByPattern) {
    ASSERT_TRUE(std::filesystem::exists(kPromtool)) << kPromtool << " is missing: run scripts/install-deps.sh";
    testing::ScratchDir publicDir("qv-prometheus");
    std::filesystem::create_directories(publicDir.Path() / "files");
    testing::StubServiceProvider sp({{"BASIC_AUTH_USER", "admin"},
                                     {"BASIC_AUTH_PASSWORD", "s3cret"},
                                     {"JWT_SECRET_KEY", "metrics-test-secret"},
                                     {"PUBLIC_DIR", publicDir.Path().string()}});
    auto app = Init(sp);                           // as the server builds it
    api::v1::registerHandlers(app->Routes(), sp);  // as the server does after Init
    boost::asio::io_context ioc;
    testing::TestServer server(ioc, *app);
    const int port = server.Port();
    // Sent without credentials and answered with 403. Three requests to one path give the count
    // that the scrape below waits for, under the route pattern and not under 4242.
    for (int i = 0; i < 3; ++i) (void)testing::Request(port, "GET", "/api/v1/things/4242");
    (void)testing::Request(port, "GET", "/healthz");
    (void)testing::Request(port, "GET", "/nowhere/at/all");

    telemetry::Set(telemetry::Gauge::RemindersDue, 3);  // as a reminder check leaves it

    const std::string auth = "Authorization: Basic " + Base64("admin:s3cret");
    EXPECT_EQ(testing::Request(port, "GET", "/metrics?format=prometheus").status, 401);
    // Read just before the wrong password is sent and compared as a difference, because the
    // counter runs for the whole process and earlier tests have refused logins too.
    const auto refusedBefore = telemetry::Read().Get(telemetry::Counter::LoginsRefused);
    EXPECT_EQ(testing::Request(port, "GET", "/metrics", {"Authorization: Basic " + Base64("admin:wrong")}).status, 401);
    EXPECT_EQ(telemetry::Read().Get(telemetry::Counter::LoginsRefused), refusedBefore + 1);
    // A request is counted as its answer is finished, a moment after the client has read it: the
    // scrape waits until the last of the three is in (bounded: at most a second).
    const std::string third =
        R"(quorvalent_http_requests_total{method="GET",route="/api/v1/things/{thingId}",status="403"} 3)";
    auto byQuery = testing::Request(port, "GET", "/metrics?format=prometheus", {auth});
    for (int i = 0; i < 50 && byQuery.body.find(third) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        byQuery = testing::Request(port, "GET", "/metrics?format=prometheus", {auth});
    }
    // An Accept header of the kind Prometheus sends. It prefers OpenMetrics, yet the answer is the
    // plain 0.0.4 text, the same as for the query parameter.
    auto byAccept =
        testing::Request(port, "GET", "/metrics",
                         {auth, "Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5"});
    for (const auto* r : {&byQuery, &byAccept}) {
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    }
    const std::string& text = byQuery.body;
    auto [status, lint] = PromtoolCheck(text);
    EXPECT_EQ(status, 0) << lint << "\n" << text;
    EXPECT_NE(
        text.find(R"(quorvalent_http_requests_total{method="GET",route="/api/v1/things/{thingId}",status="403"} 3)"),
        std::string::npos)
        << text;
    // The search text stops before the value, so this checks that the series exists without fixing
    // how many unmatched requests the process has seen.
    EXPECT_NE(text.find(R"(quorvalent_http_requests_total{method="GET",route="unmatched",status="404"} )"),
              std::string::npos);
    EXPECT_NE(text.find(R"(quorvalent_http_request_duration_seconds_count{route="/healthz"} )"), std::string::npos);
    // The series that alerts divide by exist before their first event, at 0.
    EXPECT_NE(
        text.find(R"(quorvalent_http_requests_total{method="DELETE",route="/api/v1/things/{thingId}",status="500"} 0)"
                  "\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(quorvalent_http_requests_total{method="POST",route="/api/v1/places",status="503"} 0)"
                        "\n"),
              std::string::npos)
        << text;
    // The newline belongs to the search: it fixes the value at exactly 0, where a bare " 0" would
    // also match 0.5.
    for (const char* zero : {"quorvalent_mails_failed_total 0\n", "quorvalent_reminder_mails_failed_total 0\n"})
        EXPECT_NE(text.find(zero), std::string::npos) << zero;
    // Bucket bounds in the shortest form, as a query writes them.
    EXPECT_NE(text.find(R"(quorvalent_http_request_duration_seconds_bucket{route="/healthz",le="0.1"} )"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(quorvalent_db_pool_wait_seconds_bucket{le="0.005"} )"), std::string::npos) << text;
    // Catches bounds printed with full double precision, such as 0.10000000000000001; "0.005" has
    // only five characters and passes.
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(le="[0-9.]{8,}")"))) << text;
    // The leading newline ties the match to the start of a line, so comment lines do not count,
    // and the first digit must not be 0.
    EXPECT_TRUE(std::regex_search(text, std::regex("\nquorvalent_files_available_bytes [1-9][0-9]*\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nquorvalent_files_size_bytes [1-9][0-9]*\n"))) << text;
    EXPECT_EQ(text.find("4242"), std::string::npos) << "a raw path became a label";
    EXPECT_EQ(text.find("/nowhere"), std::string::npos) << "a raw path became a label";
    // The scrape itself is in flight; an earlier request may still be finishing on its worker.
    EXPECT_TRUE(std::regex_search(text, std::regex("\nquorvalent_http_requests_in_flight [1-9][0-9]*\n"))) << text;
    for (const char* series : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                               "process_start_time_seconds ", "quorvalent_build_info{version=\"",
                               "quorvalent_mails_sent_total ", "quorvalent_logins_limited_total ",
                               "quorvalent_db_pool_wait_seconds_count ", "quorvalent_reminder_mails_sent_total ",
                               "quorvalent_reminder_mails_failed_total ", "quorvalent_reminders_due 3\n"})
        EXPECT_NE(text.find(series), std::string::npos) << series;
}

// Pool states that add up instead of overlapping, and readiness as a gauge.
TEST(PrometheusText, PoolStatesDoNotOverlap) {
    // All figures are passed in, so no server or pool is needed. With 5 open and 2 idle
    // connections, 3 are in use.
    const auto text = PrometheusText(telemetry::Snapshot{}, services::db::PoolStats{.open = 5, .idle = 2, .waiting = 1},
                                     ProcessFigures{}, std::nullopt, false);
    EXPECT_NE(text.find("quorvalent_db_pool_connections{state=\"idle\"} 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("quorvalent_db_pool_connections{state=\"in_use\"} 3\n"), std::string::npos) << text;
    // Summing over the state label has to give the pool's size, 2 + 3 = 5. An "open" state beside
    // "idle" would count the idle connections twice.
    EXPECT_EQ(text.find("state=\"open\""), std::string::npos) << text;
    EXPECT_NE(text.find("\nquorvalent_db_pool_waiting 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nquorvalent_ready 0\n"), std::string::npos) << text;
}

// The alert rules and the dashboard under packaging/ load in promtool, fire on the series as
// they are written (promtool test rules), and name only series that the page writes.
TEST(PrometheusText, ShippedAlertsAndDashboardUseSeriesThePageWrites) {
    ASSERT_TRUE(std::filesystem::exists(kPromtool)) << kPromtool << " is missing: run scripts/install-deps.sh";
    // Returns the exit code with the output and the error stream joined, so a failed expectation
    // can print promtool's own explanation.
    const auto run = [](const std::string& args) {
        std::string out;
        FILE* p = ::popen((std::string(kPromtool) + " " + args + " 2>&1").c_str(), "r");
        if (!p) return std::pair<int, std::string>{-1, "popen failed"};
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        return std::pair<int, std::string>{WEXITSTATUS(::pclose(p)), out};
    };
    const auto [checked, checkOut] = run("check rules ../../packaging/monitoring/alerts.yml");
    EXPECT_EQ(checked, 0) << checkOut;
    const auto [tested, testOut] = run("test rules ../../tests/alerts_test.yml");
    EXPECT_EQ(tested, 0) << testOut;

    telemetry::Snapshot all;
    // Set in a local snapshot and not through telemetry::Set, so the page text does not depend on
    // what other tests left behind.
    all.gauges[static_cast<std::size_t>(telemetry::Gauge::RemindersDue)] = 1;
    const auto text = PrometheusText(all, services::db::PoolStats{}, ProcessFigures{}, DiskFigures{1, 2}, true);
    // TYPE lines name a histogram without its suffix, so group 1 must be the bare name:
    // "quorvalent_db_pool_wait_seconds_bucket" gives "quorvalent_db_pool_wait_seconds". The lazy
    // "+?" is needed, since a greedy match would take "_bucket" into the name; the closing \b
    // still makes the match run to the end of the word.
    const std::regex name(R"(\b((quorvalent|process)_[a-z_]+?)(_bucket|_count|_sum)?\b)");
    for (const char* file : {"../../packaging/monitoring/alerts.yml", "../../packaging/monitoring/dashboard.json"}) {
        std::ifstream in(file);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(body.empty()) << file;
        int seen = 0;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), name); it != std::sregex_iterator(); ++it, ++seen)
            EXPECT_NE(text.find("# TYPE " + (*it)[1].str() + " "), std::string::npos) << file << ": " << (*it)[0];
        // Counts matches, repeats included. Without a minimum, a pattern that found nothing would
        // let the loop above pass without checking a single name.
        EXPECT_GT(seen, 5) << file;
    }
}

}  // namespace
}  // namespace quorvalent::server
