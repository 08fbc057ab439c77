// Slow and greedy clients: two thousand connections (from twenty addresses) that send their request headers one byte
// per second, or that hold unfinished bodies, must not keep a normal client from being served;
// every wait on a client is bounded, and so are the connections and the bodies held at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/v1/routes.h"
#include "internal/interfaces/auth.h"
#include "internal/models/models.h"
#include "internal/server/listener.h"
#include "internal/server/server.h"
#include "internal/services/db/db.h"
#include "support/db.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/stub_sp.h"
#include "support/test_server.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

constexpr int kSlowClients = 2000;
// The slow clients come from twenty addresses, each within its share of the connections; the
// normal client is 127.0.0.1.
std::string SlowSource(int i) { return "127.0.0." + std::to_string(10 + i % 20); }
constexpr auto kTrickle = 3s;

// Room for both ends of every slow connection in this one process.
bool RaiseFileLimit(rlim_t want, std::string& why) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (lim.rlim_cur >= want) return true;
    rlimit raised = lim;
    raised.rlim_cur = want;
    if (raised.rlim_max < want) raised.rlim_max = want;  // only a privileged process may
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return true;
    if (lim.rlim_max >= want) {
        raised.rlim_max = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return true;
    }
    why = "RLIMIT_NOFILE cannot be raised to " + std::to_string(want) + " (hard limit " + std::to_string(lim.rlim_max) +
          ")";
    return false;
}

// `source`: the local address to connect from (any of 127.0.0.0/8 is another client); empty: any.
int ConnectLoopback(int port, const std::string& source = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (!source.empty()) {
        // A port bound here must not keep a server of another test from listening on it.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads until the status line has arrived; empty on time-out or close.
std::string ReadStatusLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buf[512];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("\r\n"));
}

// True when the server closes the connection within the time without sending anything.
bool ClosedUnanswered(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

TEST(SlowClients, TwoThousandTricklingConnectionsDoNotStarveANormalClient) {
    std::string why;
    if (!RaiseFileLimit(2 * kSlowClients + 512, why)) GTEST_SKIP() << why;

    const ScratchDir scratch("qv-slow");
    const fs::path publicDir = scratch.Path();
    std::ofstream(publicDir / "index.html") << "<h1>home</h1>";
    StubServiceProvider sp({{"JWT_SECRET_KEY", "slow-secret"}, {"JWT_LIFETIME", "3600"}});
    server::App app(sp, publicDir);
    api::v1::registerHandlers(app.Routes(), sp);
    // Few workers, so that one tied up by a slow client would show at once.
    Workers workers(2);
    const int port = workers.Serve(app);

    const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: yes\r\n\r\n";
    std::vector<int> slow;
    slow.reserve(kSlowClients);
    for (int i = 0; i < kSlowClients; ++i) {
        const int fd = ConnectLoopback(port, SlowSource(i));
        ASSERT_GE(fd, 0) << "slow connection " << i << ": " << std::strerror(errno);
        slow.push_back(fd);
    }

    // One byte per connection per second, from another thread, while this one is the normal client.
    std::atomic<bool> trickling{true};
    std::size_t sent = 0;
    std::thread trickler([&] {
        const auto began = std::chrono::steady_clock::now();
        for (; std::chrono::steady_clock::now() - began < kTrickle; ++sent) {
            for (int fd : slow) (void)::send(fd, &request[sent], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(1s);
        }
        trickling = false;
    });

    int served = 0;
    std::chrono::steady_clock::duration slowest{};
    std::vector<std::string> failures;
    while (trickling) {
        const auto began = std::chrono::steady_clock::now();
        try {
            const auto page = Request(port, "GET", "/index.html");
            const auto api = Request(port, "GET", "/api/v1/places");  // through the chain to the token check
            if (page.status != 200 || page.body != "<h1>home</h1>")
                failures.push_back("static file: " + std::to_string(page.status) + " " + page.body);
            if (api.status != 403 || api.body != R"({"error":"Missing or malformed JWT"})")
                failures.push_back("api: " + std::to_string(api.status) + " " + api.body);
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
        slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
        ++served;
        std::this_thread::sleep_for(50ms);
    }
    trickler.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_GE(served, 20) << "the normal client got few answers while the slow ones trickled";
    EXPECT_LT(slowest, 1s) << "a normal request waited "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    ASSERT_LT(sent, request.size()) << "the slow requests must still be incomplete here";

    // The server kept every partial request: completed now, each one is answered.
    const std::string rest = request.substr(sent);
    for (int fd : slow) (void)::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int answered = 0;
    std::string firstBad;
    for (int fd : slow) {
        const auto line = ReadStatusLine(fd, deadline);
        if (line == "HTTP/1.1 200 OK") ++answered;
        else if (firstBad.empty()) firstBad = line.empty() ? "(no answer)" : line;
        ::close(fd);
    }
    EXPECT_EQ(answered, kSlowClients) << "first other answer: " << firstBad;

    workers.Stop();
}

// A server of the stub container with an echo route below /api (so behind the token check) and
// the given limits, on two workers.
class LimitsTest : public ::testing::Test {
protected:
    void Serve(server::Limits limits, std::map<std::string, std::string> config = {}) {
        config.emplace("JWT_SECRET_KEY", "limits-secret");
        config.emplace("JWT_LIFETIME", "3600");
        sp_ = std::make_unique<StubServiceProvider>(std::move(config));
        app_ = std::make_unique<server::App>(*sp_, fs::temp_directory_path() / "qv-limits-none");
        app_->Routes().Add("POST", "/api/echo", [](server::Context& ctx) -> boost::asio::awaitable<Status> {
            ctx.res.body = std::to_string(ctx.req.body.size());
            co_return Status{};
        });
        app_->Routes().Add("POST", "/api/v1/auth/login", [](server::Context& ctx) -> boost::asio::awaitable<Status> {
            ctx.res.body = "login " + std::to_string(ctx.req.body.size());
            co_return Status{};
        });
        workers_ = std::make_unique<Workers>(2);
        port_ = workers_->Serve(*app_, limits);
        models::User u;
        u.Username = "alice";
        token_ = *sp_->GetAuthService().GenerateToken(u);
    }
    void TearDown() override {
        if (workers_) workers_->Stop();
    }
    std::string Head(std::string_view target, std::size_t length, bool token = true) const {
        std::string h = "POST " + std::string(target) +
                        " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n";
        if (token) h += "Authorization: Bearer " + token_ + "\r\n";
        return h + "\r\n";
    }

    std::unique_ptr<StubServiceProvider> sp_;
    std::unique_ptr<server::App> app_;
    std::unique_ptr<Workers> workers_;
    int port_ = 0;
    std::string token_;
};

TEST_F(LimitsTest, EveryWaitOnAClientIsBounded) {
    server::Limits lim;
    lim.headTimeout = 600ms;
    lim.bodyReadGap = 600ms;
    lim.idleTimeout = 800ms;
    Serve(lim);
    const auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
    {  // a head that stops half-way
        const int fd = ConnectLoopback(port_);
        (void)::send(fd, "GET / HTTP/1.1\r\nHost: x\r\n", 25, MSG_NOSIGNAL);
        EXPECT_EQ(ReadStatusLine(fd, soon()), "HTTP/1.1 408 Request Timeout");
        ::close(fd);
    }
    {  // a head that keeps trickling still has to be complete in time
        const int fd = ConnectLoopback(port_);
        const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n";
        std::thread trickle([&] {
            for (char c : head) {
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(100ms);
            }
        });
        EXPECT_EQ(ReadStatusLine(fd, soon()), "HTTP/1.1 408 Request Timeout");
        ::shutdown(fd, SHUT_RDWR);
        trickle.join();
        ::close(fd);
    }
    {  // a connection that never sends a byte is closed, unanswered
        HttpConnection c(port_);
        EXPECT_TRUE(c.ClosedByPeer(5000));
    }
    {  // a body that stops arriving
        const int fd = ConnectLoopback(port_);
        const std::string start = Head("/api/echo", 100) + "0123456789";
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        EXPECT_EQ(ReadStatusLine(fd, soon()), "HTTP/1.1 408 Request Timeout");
        ::close(fd);
    }
    {  // a body that keeps arriving may take longer than one pause
        HttpConnection c(port_);
        c.SendRaw(Head("/api/echo", 50));
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(300ms);
            c.SendRaw("0123456789");
        }
        auto r = c.Read();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "50");
        // Then the kept-alive connection waits for its next request only so long.
        EXPECT_TRUE(c.ClosedByPeer(5000));
    }
}

// The token is checked as soon as the head is read: nobody without one makes the server read a body.
TEST_F(LimitsTest, NoBodyIsReadWithoutAToken) {
    Serve({});
    HttpConnection c(port_);
    c.SendRaw(Head("/api/echo", 4 << 20, false));  // announces 4 MiB and sends none of it
    auto r = c.Read();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"Missing or malformed JWT"})");
    EXPECT_TRUE(r.closed);
    // The login needs no token: its body is read.
    HttpConnection l(port_);
    l.SendRaw(Head("/api/v1/auth/login", 5, false) + "abcde");
    EXPECT_EQ(l.Read().body, "login 5");
}

TEST_F(LimitsTest, BodiesHeldAtOnceStayWithinTheBudget) {
    server::Limits lim;
    lim.maxBodyBytes = 1 << 20;
    Serve(lim);
    HttpConnection held(port_);
    held.SendRaw(Head("/api/echo", 800'000) + std::string(1000, 'x'));
    std::this_thread::sleep_for(200ms);  // its head is read and its share taken
    {
        HttpConnection over(port_);
        over.SendRaw(Head("/api/echo", 800'000));
        auto r = over.Read();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.Header("Retry-After"), "5");
        EXPECT_EQ(r.body, R"({"error":"Service Unavailable"})");
    }
    held.SendRaw(std::string(799'000, 'x'));
    EXPECT_EQ(held.Read().body, "800000");
    // The share is given back with the answer.
    auto again = Request(port_, "POST", "/api/echo", {"Authorization: Bearer " + token_}, std::string(800'000, 'y'));
    EXPECT_EQ(again.body, "800000");
}

// When every connection is taken, the one that has waited longest for its head makes room for
// the new client; only when every connection is busy with a request is the new one turned away.
TEST_F(LimitsTest, PastTheCapTheOldestWaitingHeadMakesRoom) {
    server::Limits lim;
    lim.maxConnections = 8;
    lim.perAddressConnections = 16;
    Serve(lim);
    const auto soon = [] { return std::chrono::steady_clock::now() + 5s; };
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(ConnectLoopback(port_));
        (void)::send(waiting.back(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);  // so that their order is the order of their waits
    }
    auto r = Request(port_, "POST", "/api/echo", {"Authorization: Bearer " + token_}, "abc");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "3");
    // The first one went, closed without an answer; the newest is still there.
    EXPECT_TRUE(ClosedUnanswered(waiting.front(), 2000ms));
    EXPECT_FALSE(ClosedUnanswered(waiting.back(), 200ms)) << "the newest waiting head was closed";
    for (int fd : waiting) ::close(fd);

    // Connections whose heads are read (bodies under way) are not shed.
    std::this_thread::sleep_for(200ms);
    std::vector<std::unique_ptr<HttpConnection>> busy;
    for (int i = 0; i < 8; ++i) {
        busy.push_back(std::make_unique<HttpConnection>(port_));
        busy.back()->SendRaw(Head("/api/echo", 10) + "01234");
    }
    std::this_thread::sleep_for(200ms);
    const int fd = ConnectLoopback(port_);
    EXPECT_EQ(ReadStatusLine(fd, soon()), "HTTP/1.1 503 Service Unavailable");
    ::close(fd);
    for (auto& b : busy) {
        b->SendRaw("56789");
        EXPECT_EQ(b->Read().body, "10");
    }
}

// One address gets a share of the connections; another address is served while it holds them. A
// trusted proxy's connections carry many clients and are not limited by their address.
TEST_F(LimitsTest, OneAddressHoldsOnlyItsShareOfTheConnections) {
    server::Limits lim;
    lim.perAddressConnections = 4;
    Serve(lim, {{"TRUSTED_PROXIES", "127.0.0.4"}});
    for (const std::string source : {"127.0.0.2", "127.0.0.4"}) {
        SCOPED_TRACE(source);
        std::vector<int> held;
        for (int i = 0; i < 6; ++i) held.push_back(ConnectLoopback(port_, source));
        std::this_thread::sleep_for(200ms);
        int refused = 0;
        for (int fd : held)
            if (ReadStatusLine(fd, std::chrono::steady_clock::now() + 100ms) == "HTTP/1.1 503 Service Unavailable")
                ++refused;
        EXPECT_EQ(refused, source == "127.0.0.2" ? 2 : 0);
        EXPECT_EQ(RequestFrom("127.0.0.3", port_, "GET", "/api/nothing").status, 403);
        for (int fd : held) ::close(fd);
    }
    // Its share comes back as its connections close.
    int status = 0;
    for (int i = 0; i < 50 && status != 403; ++i) {
        std::this_thread::sleep_for(50ms);
        status = RequestFrom("127.0.0.2", port_, "GET", "/api/nothing").status;
    }
    EXPECT_EQ(status, 403);
}

// A body is refused from its head, unread, where no route takes one: GET, HEAD and OPTIONS, paths
// outside /api, and a login larger than a name and a password. None of them takes the budget.
TEST_F(LimitsTest, BodiesThatNothingTakesAreRefusedUnread) {
    Serve({});
    struct Case {
        std::string head;
        int status;
        std::string body;
    };
    const std::string big = "Content-Length: 4194304\r\n\r\n";
    const Case cases[] = {
        {"GET /api/v1/places HTTP/1.1\r\nHost: x\r\n" + big, 400, R"({"error":"GET requests take no body"})"},
        {"HEAD /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 400, ""},
        {"OPTIONS /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         R"({"error":"OPTIONS requests take no body"})"},
        {"POST /index.html HTTP/1.1\r\nHost: x\r\n" + big, 413, R"({"error":"Request Entity Too Large"})"},
        {"PUT /docs/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n", 413, R"({"error":"Request Entity Too Large"})"},
        {"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n", 413,
         R"({"error":"Request Entity Too Large"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        HttpConnection conn(port_);
        conn.SendRaw(c.head);
        const auto r = conn.Read(c.head.starts_with("HEAD"));
        EXPECT_EQ(r.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body);
        }
        EXPECT_TRUE(r.closed);
    }
    // A chunked login is cut off at the same size; one of a few bytes is read.
    HttpConnection chunked(port_);
    chunked.SendRaw("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1400\r\n" +
                    std::string(0x1400, 'p') + "\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.Read().status, 413);
    HttpConnection small(port_);
    small.SendRaw(Head("/api/v1/auth/login", 4096, false) + std::string(4096, 'p'));
    EXPECT_EQ(small.Read().body, "login 4096");
}

// One client address holds only its share of the body budget: another one's writes and logins go on.
// Behind a trusted proxy the client is the address that the proxy names, not the proxy.
TEST_F(LimitsTest, OneAddressHoldsOnlyItsShareOfTheBodyBudget) {
    server::Limits lim;
    lim.maxBodyBytes = 1 << 20;
    lim.perAddressBodyBytes = 256 << 10;
    Serve(lim, {{"TRUSTED_PROXIES", "127.0.0.4"}});
    struct Client {
        std::string source, forwardedFor;
    };
    const std::pair<Client, Client> cases[] = {
        {{"127.0.0.2", ""}, {"127.0.0.3", ""}},
        {{"127.0.0.4", "198.51.100.1"}, {"127.0.0.4", "198.51.100.2"}},
    };
    for (const auto& [greedy, other] : cases) {
        SCOPED_TRACE(greedy.source + " " + greedy.forwardedFor);
        const auto head = [&](const Client& c, std::size_t length) {
            std::string h = Head("/api/echo", length);
            if (!c.forwardedFor.empty()) h.insert(h.size() - 2, "X-Forwarded-For: " + c.forwardedFor + "\r\n");
            return h;
        };
        const auto headers = [&](const Client& c, std::vector<std::string> h) {
            if (!c.forwardedFor.empty()) h.push_back("X-Forwarded-For: " + c.forwardedFor);
            return h;
        };
        std::vector<std::unique_ptr<HttpConnection>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<HttpConnection>(port_, greedy.source));
            held.back()->SendRaw(head(greedy, 100'000) + "0123456789");
        }
        std::this_thread::sleep_for(200ms);  // their heads are read and their shares taken
        {
            HttpConnection third(port_, greedy.source);
            third.SendRaw(head(greedy, 100'000));
            auto r = third.Read();
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.Header("Retry-After"), "5");
        }
        const auto write = RequestFrom(other.source, port_, "POST", "/api/echo",
                                       headers(other, {"Authorization: Bearer " + token_}), std::string(200'000, 'w'));
        EXPECT_EQ(write.body, "200000");
        EXPECT_EQ(RequestFrom(other.source, port_, "POST", "/api/v1/auth/login", headers(other, {}), "{}").body,
                  "login 2");
        for (auto& h : held) {
            h->SendRaw(std::string(99'990, 'x'));
            EXPECT_EQ(h->Read().body, "100000");
        }
    }
}

// A body must keep up a floor rate once its grace is over, however short its pauses.
TEST_F(LimitsTest, ABodyMustKeepUpTheFloorRate) {
    server::Limits lim;
    lim.bodyGrace = 300ms;
    lim.bodyMinRate = 1000;
    Serve(lim);
    {  // a byte every 50 ms: 20 bytes a second
        const int fd = ConnectLoopback(port_);
        const std::string head = Head("/api/echo", 1000);
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (!stop && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(50ms);
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadStatusLine(fd, began + 5s), "HTTP/1.1 408 Request Timeout");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
        trickle.join();
        ::close(fd);
    }
    {  // 2000 bytes a second passes, though it takes longer than the grace
        HttpConnection c(port_);
        c.SendRaw(Head("/api/echo", 1600));
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(100ms);
            c.SendRaw(std::string(200, 'y'));
        }
        auto r = c.Read();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "1600");
    }
}

// Two thousand clients at twenty addresses that each announce a 4 MiB body and send a little of it: the bodies held
// at once stay within the default budget (32 of 4 MiB), the rest are refused at once, and a
// normal client is served all along.
TEST_F(LimitsTest, TwoThousandUnfinishedBodiesDoNotStarveANormalClient) {
    std::string why;
    if (!RaiseFileLimit(2 * kSlowClients + 512, why)) GTEST_SKIP() << why;
    Serve({});
    const std::string start = Head("/api/echo", 4 << 20) + std::string(1024, 'x');
    std::vector<int> greedy;
    for (int i = 0; i < kSlowClients; ++i) {
        const int fd = ConnectLoopback(port_, SlowSource(i));
        ASSERT_GE(fd, 0) << std::strerror(errno);
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        greedy.push_back(fd);
    }
    for (int i = 0; i < 10; ++i) {
        auto r = Request(port_, "POST", "/api/echo", {"Authorization: Bearer " + token_}, "abc");
        EXPECT_EQ(r.status, 503) << "the budget is taken by the greedy clients";
        EXPECT_EQ(Request(port_, "GET", "/api/nothing").status, 403) << "a request without a body goes on";
    }
    int refused = 0;
    for (int fd : greedy) {
        if (ReadStatusLine(fd, std::chrono::steady_clock::now() + 50ms) == "HTTP/1.1 503 Service Unavailable")
            ++refused;
    }
    EXPECT_EQ(refused, kSlowClients - 32);
    for (int fd : greedy) ::close(fd);
    // Their shares come back as they go.
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        std::this_thread::sleep_for(50ms);
        status = Request(port_, "POST", "/api/echo", {"Authorization: Bearer " + token_}, "abc").status;
    }
    EXPECT_EQ(status, 200);
}

// The server program with a low descriptor limit (512: room for 256 connections, 32 per address):
// first one host, then twenty hosts within their shares, hold more unfinished heads than it has
// connections, and a client at another address is served every time.
TEST(Lockout, HeldHeadsLockNobodyOut) {
    QV_REQUIRE_DB();
    std::string why;
    if (!RaiseFileLimit(4096, why)) GTEST_SKIP() << why;
    const ScratchDir dir("qv-lockout");
    fs::create_directories(dir / "public");
    const int port = FreePort();
    WriteFile(dir / "app.env", DatabaseConfig(*TestDatabase()) + "APP_PORT=" + std::to_string(port) +
                                   "\nJWT_SECRET_KEY=" + std::string(40, 'k') + "\nPUBLIC_DIR='" +
                                   (dir / "public").string() + "'\n");
    Child app(
        {"/bin/sh", "-c", "ulimit -n 512 && exec \"$0\" -config \"$1\"", QV_APP_BINARY, (dir / "app.env").string()});
    ASSERT_TRUE(app.WaitForPort(port)) << app.Log();

    const std::string half = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    std::vector<std::string> failures;
    int served = 0;
    const auto normalClient = [&] {
        try {
            auto r = RequestFrom("127.0.0.3", port, "GET", "/healthz");
            if (r.status == 200) ++served;
            else failures.push_back(std::to_string(r.status) + " " + r.body);
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
    };
    const auto hold = [&](const std::string& source, int count, std::vector<int>& into) {
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectLoopback(port, source);
            ASSERT_GE(fd, 0) << source << ": " << std::strerror(errno);
            (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
            into.push_back(fd);
            if (into.size() % 20 == 0) normalClient();
        }
    };

    std::vector<int> oneHost;
    hold("127.0.0.2", 400, oneHost);
    int refused = 0;
    for (int fd : oneHost)
        if (ReadStatusLine(fd, std::chrono::steady_clock::now() + 20ms) == "HTTP/1.1 503 Service Unavailable")
            ++refused;
    EXPECT_EQ(refused, 400 - 32) << "one address keeps its share of 256 connections";

    std::vector<int> manyHosts;
    for (int h = 10; h < 30; ++h) hold("127.0.0." + std::to_string(h), 32, manyHosts);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_EQ(served, (400 + 640) / 20);
    // The oldest heads made room: the first host's went, the newest are still waiting.
    std::this_thread::sleep_for(300ms);
    int open = 0;
    for (int fd : manyHosts) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) ++open;
    }
    EXPECT_LE(open, 256);
    EXPECT_GE(open, 200);
    EXPECT_TRUE(ClosedUnanswered(oneHost.front(), 100ms));
    EXPECT_FALSE(ClosedUnanswered(manyHosts.back(), 0ms));
    for (int fd : oneHost) ::close(fd);
    for (int fd : manyHosts) ::close(fd);
}

}  // namespace
}  // namespace quorvalent::testing
