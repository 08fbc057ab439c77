// Slow clients: a thousand connections that send their request headers one byte per second
// must not keep a normal client from being served, and every one of them is still answered
// once its request is complete.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/server/listener.h"
#include "internal/services/db/db.h"
#include "internal/server/server.h"
#include "support/http_client.h"
#include "support/test_server.h"
#include "support/stub_sp.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

constexpr int kSlowClients = 1000;
constexpr auto kTrickle = 3s;

// Removes a scratch directory however the test ends.
struct ScratchDir {
    std::filesystem::path path;
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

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
    why = "RLIMIT_NOFILE cannot be raised to " + std::to_string(want) + " (hard limit " +
          std::to_string(lim.rlim_max) + ")";
    return false;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

TEST(SlowClients, ThousandTricklingConnectionsDoNotStarveANormalClient) {
    std::string why;
    if (!RaiseFileLimit(2 * kSlowClients + 512, why)) GTEST_SKIP() << why;

    const fs::path publicDir = fs::temp_directory_path() / ("qv-slow-" + std::to_string(::getpid()));
    fs::create_directories(publicDir);
    const ScratchDir cleanup{publicDir};
    std::ofstream(publicDir / "index.html") << "<h1>home</h1>";
    StubServiceProvider sp({{"JWT_SECRET_KEY", "slow-secret"}, {"JWT_LIFETIME", "3600"}});
    server::App app(sp, publicDir);
    server::registerHandlers(app.Routes(), sp);
    // Few workers, so that one tied up by a slow client would show at once.
    Workers workers(2);
    const int port = workers.Serve(app);

    const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: yes\r\n\r\n";
    std::vector<int> slow;
    slow.reserve(kSlowClients);
    for (int i = 0; i < kSlowClients; ++i) {
        const int fd = ConnectLoopback(port);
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
        if (line == "HTTP/1.1 200 OK")
            ++answered;
        else if (firstBad.empty())
            firstBad = line.empty() ? "(no answer)" : line;
        ::close(fd);
    }
    EXPECT_EQ(answered, kSlowClients) << "first other answer: " << firstBad;

    workers.Stop();
}

}  // namespace
}  // namespace quorvalent::testing
