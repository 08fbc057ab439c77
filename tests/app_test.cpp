// The server program itself: its command line, its start-up failures and a real start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/http_client.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // exit status; -1 when still running at the deadline (then killed)
    std::string err;
};

// The process RunApp is running, for tests that signal it while it runs.
pid_t gRunning = 0;

// Runs the server with the given arguments and extra environment, for at most `seconds`.
Outcome RunApp(std::vector<std::string> args, std::vector<std::string> env = {}, double seconds = 10,
               std::function<void()> whileRunning = nullptr) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(QV_APP_BINARY)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(QV_APP_BINARY, argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    gRunning = pid;
    if (whileRunning) whileRunning();
    Outcome out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int wstatus = 0;
    while (true) {
        pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) {
            out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -2;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.err.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    return out;
}

// A port that is free now: bind port 0, read it, release it.
int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-app-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string WriteConfig(const std::string& text) {
        auto p = dir_ / ("cfg" + std::to_string(n_++) + ".env");
        std::ofstream(p) << text;
        return p.string();
    }
    static std::string DbSettings() {
        auto get = [](const char* k) {
            const char* v = std::getenv(k);
            return std::string(v ? v : "");
        };
        return "DB_HOST=" + get("QV_PG_HOST") + "\nDB_PORT=" + get("QV_PG_PORT") +
               "\nDB_NAME=" + get("QV_PG_TEMPLATE") + "\nDB_USER=" + get("QV_PG_USER") + "\n";
    }
    static bool HaveDatabase() { return std::getenv("QV_PG_PORT") != nullptr; }
    static constexpr const char* kNoDatabase = "QV_PG_PORT is not set: run the tests through make test";

    fs::path dir_;
    int n_ = 0;
};

const std::regex kLogLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .+\n$)");
const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
const std::regex kStampLine(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST_F(AppTest, CommandLine) {
    auto help = RunApp({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("-config string"), std::string::npos) << help.err;
    EXPECT_NE(help.err.find("Path to .env config file"), std::string::npos);

    auto bad = RunApp({"-bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("flag provided but not defined: -bogus\n", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find("Usage of"), std::string::npos);
}

TEST_F(AppTest, StartUpFailuresAreOneLogLineAndStatusOne) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string expect;
    };
    std::vector<Case> cases = {
        {"missing file",
         {"-config", (dir_ / "none.env").string()},
         "open " + (dir_ / "none.env").string() + ": no such file or directory"},
        {"bad integer",
         {"-config=" + WriteConfig("DB_MAX_OPEN_CONNS=ten\nJWT_SECRET_KEY=k\n")},
         "1 error(s) decoding:"},
        {"bad line",
         {"--config", WriteConfig("just words\n")},
         "While parsing config: line `just words` doesn't match format"},
        {"no database",
         {"-config", WriteConfig("JWT_SECRET_KEY=k\nDB_HOST=127.0.0.1\nDB_PORT=1\nDB_NAME=x\nDB_USER=x\n")},
         "127.0.0.1"},
    };
    // The secret is checked once the database answers.
    if (HaveDatabase()) {
        cases.push_back({"empty secret",
                         {"-config", WriteConfig(DbSettings() + "JWT_SECRET_KEY=\nAPP_PORT=\n")},
                         "JWT_SECRET_KEY"});
        cases.push_back({"secret of blanks",
                         {"-config", WriteConfig(DbSettings() + "JWT_SECRET_KEY=\"  \t \"\nAPP_PORT=\n")},
                         "JWT_SECRET_KEY is empty"});
        cases.push_back({"reminder zone",
                         {"-config", WriteConfig(DbSettings() + "JWT_SECRET_KEY=" + std::string(40, 'k') +
                                                 "\nREMINDERS_EMAIL=a@home.test\nREMINDERS_TIMEZONE=Mars\n")},
                         "REMINDERS_TIMEZONE: 'Mars' is not a known time zone"});
    } else {
        ADD_FAILURE() << kNoDatabase;
    }
    for (const auto& c : cases) {
        auto out = RunApp(c.args);
        EXPECT_EQ(out.status, 1) << c.name << ": " << out.err;
        EXPECT_NE(out.err.find(c.expect), std::string::npos) << c.name << ": " << out.err;
        // One log entry: a stamp at the start and none later (the decoding error and the database
        // client's text may span lines).
        EXPECT_TRUE(std::regex_search(out.err, kStamp, std::regex_constants::match_continuous)) << c.name;
        EXPECT_EQ(
            std::distance(std::sregex_iterator(out.err.begin(), out.err.end(), kStampLine), std::sregex_iterator()), 1)
            << c.name << ": " << out.err;
    }
}

TEST_F(AppTest, ServesAndLogsInUtcWhateverTheHostZone) {
    if (!HaveDatabase()) GTEST_FAIL() << kNoDatabase;
    const int port = FreePort();
    auto cfg = WriteConfig(DbSettings() + "JWT_SECRET_KEY=k\nAPP_PORT=" + std::to_string(port) +
                           "\nERRORS_EMAIL=ops@example.test\n");
    int answered = 0;
    auto out = RunApp({"-config", cfg}, {"TZ=Asia/Tokyo"}, 4, [&] {
        for (int i = 0; i < 100 && answered == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            try {
                answered = Request(port, "GET", "/api/v1/places").status;
            } catch (...) {
            }
        }
        // A second server on the same port cannot listen.
        auto second = RunApp({"-config", cfg});
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.err.find("failed to listen: "), std::string::npos) << second.err;
    });
    EXPECT_EQ(answered, 403);
    EXPECT_EQ(out.status, -1) << "the server should still be serving: " << out.err;
    // The one-letter key serves, with a warning.
    EXPECT_NE(out.err.find("warning: JWT_SECRET_KEY is shorter than 32 bytes"), std::string::npos) << out.err;
}

// Started with a soft open-file limit of 200, the server still answers 300 connections held open
// at once: it raises its own limit to the hard one.
TEST_F(AppTest, ServesMoreConnectionsThanTheInheritedSoftFileLimit) {
    if (!HaveDatabase()) GTEST_FAIL() << kNoDatabase;
    constexpr int kConnections = 300;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 2 * kConnections) GTEST_SKIP() << "hard open-file limit too low";
    const int port = FreePort();
    auto cfg = WriteConfig(DbSettings() + "JWT_SECRET_KEY=k\nAPP_PORT=" + std::to_string(port) + "\n");
    rlimit low = original;
    low.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);  // inherited by the server at fork
    int answered = 0;
    RunApp({"-config", cfg}, {}, 0.5, [&] {
        setrlimit(RLIMIT_NOFILE, &original);  // the test itself needs more than 200
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            try {
                if (Request(port, "GET", "/api/v1/places").status == 403) break;
            } catch (...) {
            }
        }
        std::vector<pollfd> conns;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kConnections; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
            conns.push_back({s, POLLIN, 0});
        }
        ASSERT_EQ(conns.size(), static_cast<std::size_t>(kConnections));
        const std::string req = "GET /api/v1/places HTTP/1.1\r\nHost: x\r\n\r\n";
        for (auto& c : conns)
            ASSERT_EQ(::send(c.fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        // Every connection stays open, so each one must have been accepted and answered.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (answered < kConnections && std::chrono::steady_clock::now() < deadline) {
            if (::poll(conns.data(), conns.size(), 100) <= 0) continue;
            for (auto& c : conns) {
                if (!(c.revents & POLLIN)) continue;
                char buf[512];
                auto n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n > 12 && std::string_view(buf, 12) == "HTTP/1.1 403") ++answered;
                c.events = 0;  // stays open: a closed one would free the server's descriptor
            }
        }
        for (auto& c : conns) ::close(c.fd);
    });
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(answered, kConnections);
}

// Waits until the server at `port` answers; its status, or 0.
int WaitServing(int port, const std::string& path = "/healthz") {
    for (int i = 0; i < 200; ++i) {
        try {
            return Request(port, "GET", path).status;
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    return 0;
}

// SIGTERM as a service manager sends it: no new connection is taken, the request in flight (an
// unfinished body here) is still read and answered, and the process ends with status 0.
TEST_F(AppTest, StopsInOrderOnSigterm) {
    if (!HaveDatabase()) GTEST_FAIL() << kNoDatabase;
    const int port = FreePort();
    auto cfg = WriteConfig(DbSettings() + "JWT_SECRET_KEY=" + std::string(40, 'k') +
                           "\nAPP_PORT=" + std::to_string(port) + "\n");
    const std::string body = R"({"username":"nobody","password":"wrong-password"})";
    HttpResponse answer;
    bool refusedNew = false;
    auto out = RunApp({"-config", cfg}, {}, 15, [&] {
        ASSERT_EQ(WaitServing(port), 200);
        HttpConnection inFlight(port);
        inFlight.SendRaw(
            "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(gRunning, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        try {
            HttpConnection late(port);
        } catch (const std::exception&) {
            refusedNew = true;
        }
        inFlight.SendRaw(body.substr(10));
        answer = inFlight.Read();
    });
    EXPECT_TRUE(refusedNew) << "a connection was taken after SIGTERM";
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, "{}");
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.err.find("stopping on SIGTERM: 1 requests in flight"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find(" stopped\n"), std::string::npos) << out.err;
}

// The status line that a GET of /healthz at `address` (v4 or v6) gets, or "" when nothing listens.
std::string HealthAt(const std::string& address, int port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (address.find(':') != std::string::npos) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) != 1) return "bad address";
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) != 1) return "bad address";
        len = sizeof *a4;
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM, 0);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
        const std::string req = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        (void)::write(fd, req.data(), req.size());
        char buf[512];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got.substr(0, got.find("\r\n"));
}

// APP_HOST picks the listening address: one IPv4 or IPv6 address only, or "::" for both
// families; an address that is not this machine's refuses to start.
TEST_F(AppTest, ListensWhereAppHostSays) {
    if (!HaveDatabase()) GTEST_FAIL() << kNoDatabase;
    struct Case {
        std::string host;
        std::vector<std::string> serves, refuses;
    };
    const Case cases[] = {
        {"", {"127.0.0.1", "127.0.0.2"}, {"::1"}},   {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1"}},
        {"[::1]", {"::1"}, {"127.0.0.1"}},           {"::", {"::1", "127.0.0.1"}, {}},
        {"localhost", {"127.0.0.1"}, {"127.0.0.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("APP_HOST=" + c.host);
        const int port = FreePort();
        auto cfg = WriteConfig(DbSettings() + "JWT_SECRET_KEY=" + std::string(40, 'k') +
                               "\nAPP_PORT=" + std::to_string(port) + "\nAPP_HOST=" + c.host + "\n");
        RunApp({"-config", cfg}, {}, 10, [&] {
            std::string first;
            for (int i = 0; i < 200 && first.empty(); ++i) {
                first = HealthAt(c.serves.front(), port);
                if (first.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            for (const auto& a : c.serves) EXPECT_EQ(HealthAt(a, port), "HTTP/1.1 200 OK") << a;
            for (const auto& a : c.refuses) EXPECT_EQ(HealthAt(a, port), "") << a;
            ::kill(gRunning, SIGTERM);
        });
    }
    auto bad = RunApp({"-config", WriteConfig(DbSettings() + "JWT_SECRET_KEY=" + std::string(40, 'k') +
                                              "\nAPP_PORT=\nAPP_HOST=192.0.2.1\n")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("failed to listen: listen tcp 192.0.2.1:: "), std::string::npos) << bad.err;
}

// A drain as a proxy in front sees it: /readyz says 503 at once, every answer during the drain
// says "Connection: close", an idle kept-alive connection still takes a request within the grace,
// one left idle is closed by the server only after the grace, and the process then exits 0.
TEST_F(AppTest, DrainsKeptAliveConnectionsWithoutCuttingARequest) {
    if (!HaveDatabase()) GTEST_FAIL() << kNoDatabase;
    const int port = FreePort();
    auto cfg = WriteConfig(DbSettings() + "JWT_SECRET_KEY=" + std::string(40, 'k') +
                           "\nAPP_PORT=" + std::to_string(port) + "\n");
    HttpResponse ready, late;
    bool closedEarly = true, closedAfterGrace = false;
    double stopSeconds = 0;
    std::chrono::steady_clock::time_point signalled;
    auto out = RunApp({"-config", cfg}, {}, 20, [&] {
        ASSERT_EQ(WaitServing(port), 200);
        HttpConnection asker(port), idler(port);
        for (auto* c : {&asker, &idler}) {
            c->SendRaw("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
            ASSERT_EQ(c->Read().status, 200);
        }
        signalled = std::chrono::steady_clock::now();
        ::kill(gRunning, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        asker.SendRaw("GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n");
        ready = asker.Read();
        closedEarly = idler.ClosedByPeer(3500);  // within the grace of 5 s
        closedAfterGrace = idler.ClosedByPeer(4000);
    });
    stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, R"({"status":"unavailable","reason":"shutting down"})");
    EXPECT_TRUE(ready.closed) << "an answer during the drain must say Connection: close";
    EXPECT_FALSE(closedEarly) << "an idle connection was closed before its grace";
    EXPECT_TRUE(closedAfterGrace);
    EXPECT_LT(stopSeconds, 9.0);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.err.find("drained in "), std::string::npos) << out.err;
}

// With ACCESS_LOG on, one line per request names its route pattern, never only its raw path,
// and a 500 carries its error text although no error mail is configured.
TEST_F(AppTest, AccessLogLinesInBothFormats) {
    if (!HaveDatabase()) GTEST_FAIL() << kNoDatabase;
    for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(format);
        const int port = FreePort();
        auto cfg = WriteConfig(DbSettings() + "JWT_SECRET_KEY=" + std::string(40, 'k') +
                               "\nAPP_PORT=" + std::to_string(port) + "\nACCESS_LOG=" + format + "\n");
        int ready = 0;
        auto out = RunApp({"-config", cfg}, {}, 10, [&] {
            ASSERT_EQ(WaitServing(port), 200);
            ready = Request(port, "GET", "/readyz").status;
            (void)Request(port, "GET", "/api/v1/things/42");  // no token: 403, named by its route
            (void)Request(port, "GET", "nowhere");
            (void)Request(port, "BREW", "/pot");
            ::kill(gRunning, SIGTERM);
        });
        EXPECT_EQ(ready, 200) << "the test database answers pings";
        if (format == "text") {
            EXPECT_TRUE(std::regex_search(
                out.err,
                std::regex(R"(\d{2}:\d{2}:\d{2} access 127\.0\.0\.1 GET /healthz /healthz 200 \d+ [0-9.]+ms\n)")))
                << out.err;
            EXPECT_NE(out.err.find("access 127.0.0.1 GET /api/v1/things/42 /api/v1/things/{thingId} 403 "),
                      std::string::npos)
                << out.err;
            EXPECT_NE(out.err.find("access 127.0.0.1 GET - unread 400 "), std::string::npos) << out.err;
            EXPECT_NE(out.err.find("access 127.0.0.1 BREW - unread 400 "), std::string::npos) << out.err;
        } else {
            EXPECT_TRUE(std::regex_search(
                out.err,
                std::regex(
                    R"(\n\{"time":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z","remote":"127\.0\.0\.1","method":"GET","path":"/api/v1/things/42","route":"/api/v1/things/\{thingId\}","status":403,"bytes":\d+,"duration_us":\d+,"error":null\}\n)")))
                << out.err;
            // Every line is one JSON object, the server's own ("stopping on SIGTERM", "stopped") too.
            std::istringstream lines(out.err);
            int count = 0;
            for (std::string line; std::getline(lines, line); ++count) {
                boost::system::error_code ec;
                const auto v = boost::json::parse(line, ec);
                EXPECT_TRUE(!ec && v.is_object() && v.as_object().contains("time")) << line;
            }
            EXPECT_GE(count, 5) << out.err;
        }
    }
    // A value the server does not know refuses to start.
    auto bad = RunApp({"-config", WriteConfig(DbSettings() + "JWT_SECRET_KEY=k\nACCESS_LOG=yes\n")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("ACCESS_LOG must be empty"), std::string::npos) << bad.err;
}

TEST_F(AppTest, LogTimesAreUtc) {
    auto utcHour = [] {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y/%m/%d %H", &utc);
        return std::string(buf);
    };
    const auto before = utcHour();
    auto out = RunApp({"-config", (dir_ / "none.env").string()}, {"TZ=Asia/Tokyo"});
    const auto after = utcHour();
    ASSERT_TRUE(std::regex_search(out.err, kLogLine)) << out.err;
    // Tokyo is nine hours ahead: a local stamp would differ in the hour (or the date).
    const auto stamp = out.err.substr(0, 13);
    EXPECT_TRUE(stamp == before || stamp == after) << out.err;
}

}  // namespace
}  // namespace quorvalent::testing
