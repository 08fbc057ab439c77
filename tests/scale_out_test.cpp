// Two server processes on one database and one photo directory behind Debian's nginx, which deals
// requests to them in turn: each accepts the other's tokens, serves the other's photos and reads
// the other's writes at once.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "internal/services/auth/auth.h"
#include "support/db.h"
#include "support/http_client.h"
#include "support/images.h"
#include "support/process.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

const char* const kNginx = "/usr/sbin/nginx";

class ScaleOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DB();
        ASSERT_EQ(::access(kNginx, X_OK), 0) << "nginx is missing (scripts/install-deps.sh installs nginx-light)";
        const auto& db = *TestDatabase();
        auto hash = services::auth::HashPassword("shared-pw");
        ASSERT_TRUE(hash);
        ASSERT_TRUE(
            Sql(db, "INSERT INTO \"user\" (username, password) VALUES ('sam', $1) ON CONFLICT DO NOTHING", {*hash}));
        fs::create_directories(dir_ / "public/files");
        const auto config = dir_ / "app.env";
        WriteFile(config, DatabaseConfig(db) + "PUBLIC_DIR='" + (dir_ / "public").string() +
                              "'\nAPP_PORT=0\nJWT_SECRET_KEY=shared-secret\nJWT_LIFETIME=3600\n");
        config_ = config;
        for (int i = 0; i < 2; ++i) {
            ports_[i] = FreePort();
            StartApp(i);
        }
        proxyPort_ = FreePort();
        fs::create_directories(dir_ / "nginx");
        WriteFile(dir_ / "nginx/nginx.conf", R"(daemon off;
master_process off;
pid nginx.pid;
error_log error.log;
events { worker_connections 256; }
http {
    log_format upstream '$upstream_addr $status';
    access_log access.log upstream;
    client_body_temp_path body;
    proxy_temp_path proxy;
    fastcgi_temp_path fastcgi;
    uwsgi_temp_path uwsgi;
    scgi_temp_path scgi;
    client_max_body_size 8m;
    # As the README's example: kept-alive upstream connections closed by nginx before the
    # server's drain grace of 5 s would, and a refused instance left out for 2 s.
    upstream quorvalent {
        server 127.0.0.1:)" + std::to_string(ports_[0]) +
                                                 R"( max_fails=1 fail_timeout=2s;
        server 127.0.0.1:)" + std::to_string(ports_[1]) +
                                                 R"( max_fails=1 fail_timeout=2s;
        keepalive 16;
        keepalive_timeout 4s;
    }
    server {
        listen 127.0.0.1:)" + std::to_string(proxyPort_) +
                                                 R"(;
        location / {
            proxy_pass http://quorvalent;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_next_upstream error timeout;
            proxy_connect_timeout 2s;
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
        }
    }
}
)");
        const auto prefix = (dir_ / "nginx").string() + "/";
        nginx_ = std::make_unique<Child>(
            std::vector<std::string>{kNginx, "-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "error.log"});
        ASSERT_TRUE(nginx_->WaitForPort(proxyPort_)) << nginx_->Log() << ReadFile(dir_ / "nginx/error.log");
    }

    void StartApp(int i) {
        apps_[i] = std::make_unique<Child>(std::vector<std::string>{QV_APP_BINARY, "-config", config_.string()},
                                           ProcessOptions{.env = {"APP_PORT=" + std::to_string(ports_[i])}});
        ASSERT_TRUE(apps_[i]->WaitForPort(ports_[i])) << apps_[i]->Log();
    }

    static std::string Login(int port) {
        const auto r = Request(port, "POST", "/api/v1/auth/login", {"Content-Type: application/json"},
                               R"({"username":"sam","password":"shared-pw"})");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? std::string(boost::json::parse(r.body).at("token").get_string()) : "";
    }
    HttpResponse Call(int port, const std::string& method, const std::string& path, const std::string& body = {},
                      std::vector<std::string> headers = {}) {
        headers.push_back("Authorization: Bearer " + token_);
        if (!body.empty() && headers.size() == 1) headers.push_back("Content-Type: application/json");
        return Request(port, method, path, headers, body);
    }
    static std::int64_t Id(const HttpResponse& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? boost::json::parse(r.body).at("id").to_number<std::int64_t>() : 0;
    }

    ScratchDir dir_{"qv-scale"};
    fs::path config_;
    int ports_[2] = {0, 0};
    int proxyPort_ = 0;
    std::unique_ptr<Child> apps_[2];
    std::unique_ptr<Child> nginx_;
    std::string token_;
};

TEST_F(ScaleOutTest, TwoInstancesShareTokensPhotosAndWrites) {
    // A token issued by one is accepted by the other.
    token_ = Login(ports_[0]);
    EXPECT_EQ(Call(ports_[1], "GET", "/api/v1/auth/check").status, 200);

    // A photo uploaded through one is listed and served by both.
    const auto place = Id(Call(ports_[0], "POST", "/api/v1/places", R"({"title":"Hall"})"));
    const std::string bytes = TinyPhoto(3);
    const auto up = Call(ports_[0], "POST", "/api/v1/images",
                         MultipartBody({{"place_id", std::nullopt, std::to_string(place)}, {"files", "p.png", bytes}}),
                         {kMultipartType});
    ASSERT_EQ(up.status, 200) << up.body;
    const auto images =
        boost::json::parse(Call(ports_[1], "GET", "/api/v1/images/place/" + std::to_string(place)).body);
    ASSERT_EQ(images.at("images").as_array().size(), 1u);
    const std::string name(images.at("images").at(0).at("image").get_string());
    for (int port : ports_) EXPECT_EQ(Request(port, "GET", name).body, bytes) << port;

    // A write through one is read through the other at once, every time.
    for (int i = 0; i < 10; ++i) {
        const int writer = ports_[i % 2], reader = ports_[1 - i % 2];
        const auto id = Id(Call(writer, "POST", "/api/v1/places", R"({"title":"Box )" + std::to_string(i) + R"("})"));
        const auto read = Call(reader, "GET", "/api/v1/places/" + std::to_string(id));
        EXPECT_EQ(read.status, 200);
        EXPECT_NE(read.body.find("\"title\":\"Box " + std::to_string(i) + "\""), std::string::npos) << read.body;
    }
}

// Through the proxy every request is answered, a write is visible to the next request (which the
// proxy gives to the other instance), and both instances get their share.
TEST_F(ScaleOutTest, BehindNginxRequestsAlternateAndSeeEachOthersWrites) {
    token_ = Login(proxyPort_);
    for (int i = 0; i < 10; ++i) {
        const auto id =
            Id(Call(proxyPort_, "POST", "/api/v1/things",
                    R"({"title":"Lamp )" + std::to_string(i) + R"(","description":"","place_id":)" +
                        std::to_string(Id(Call(proxyPort_, "POST", "/api/v1/places", R"({"title":"Shelf"})"))) + "}"));
        const auto read = Call(proxyPort_, "GET", "/api/v1/things/" + std::to_string(id));
        EXPECT_EQ(read.status, 200);
        EXPECT_NE(read.body.find("\"title\":\"Lamp " + std::to_string(i) + "\""), std::string::npos) << read.body;
    }
    nginx_->Stop();  // flushes the access log
    std::set<std::string> upstreams;
    std::size_t lines = 0;
    const auto log = ReadFile(dir_ / "nginx/access.log");
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        const auto line = log.substr(at, end - at);
        upstreams.insert(line.substr(0, line.find(' ')));
        EXPECT_TRUE(line.ends_with(" 200")) << line;
    }
    EXPECT_EQ(lines, 31u);  // the login, then a place, a thing and a read ten times
    EXPECT_EQ(upstreams, (std::set<std::string>{"127.0.0.1:" + std::to_string(ports_[0]),
                                                "127.0.0.1:" + std::to_string(ports_[1])}));
}

// Rolling restarts under a write load, as an operator does them: SIGTERM to one instance, start
// it again, wait until it is ready and nginx's fail_timeout has passed, then the next. No request
// fails, and every write that was acknowledged is in the database.
TEST_F(ScaleOutTest, RollingRestartsBehindNginxLoseNothing) {
    token_ = Login(proxyPort_);
    const auto shelf = Id(Call(proxyPort_, "POST", "/api/v1/places", R"({"title":"Shelf"})"));
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<std::int64_t> acknowledged;
    std::vector<std::string> failures;
    std::atomic<int> requests{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                const std::string title = "Load " + std::to_string(w) + "-" + std::to_string(n);
                HttpResponse r;
                try {
                    r = Call(
                        proxyPort_, "POST", "/api/v1/things",
                        R"({"title":")" + title + R"(","description":"","place_id":)" + std::to_string(shelf) + "}");
                } catch (const std::exception& e) {
                    r.body = e.what();
                }
                ++requests;
                std::optional<HttpResponse> read;
                // A read between writes, which nginx may retry elsewhere.
                if (r.status == 200) {
                    try {
                        read = Call(proxyPort_, "GET", "/api/v1/places/" + std::to_string(shelf));
                    } catch (const std::exception& e) {
                        read = HttpResponse{};
                        read->body = e.what();
                    }
                }
                std::lock_guard lk(mu);
                if (r.status == 200)
                    acknowledged.push_back(boost::json::parse(r.body).at("id").to_number<std::int64_t>());
                else failures.push_back(std::to_string(r.status) + " " + r.body);
                if (read && read->status != 200)
                    failures.push_back("read: " + std::to_string(read->status) + " " + read->body);
            }
        });
    }
    std::vector<double> stops;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(apps_[i]->Stop(), 0) << apps_[i]->Log();
            stops.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            StartApp(i);
            for (int k = 0; k < 100 && Request(ports_[i], "GET", "/readyz").status != 200; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // nginx's fail_timeout (2 s) counts from the last refused connection, which may come
            // just before the server listens again: a second more, as the README says.
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        }
    }
    stop = true;
    for (auto& t : writers) t.join();
    std::string stopTimes;
    for (double s : stops) stopTimes += std::to_string(s).substr(0, 4) + " s ";
    std::cerr << requests << " requests, " << acknowledged.size() << " writes acknowledged; stops took " << stopTimes
              << "\n";
    std::set<std::string> kinds(failures.begin(), failures.end());
    std::string some;
    for (const auto& k : kinds) some += "\n  " + k.substr(0, 200);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed:" << some;
    EXPECT_GT(acknowledged.size(), 40u);
    const auto stored = Sql(*TestDatabase(), "SELECT count(*) FROM thing WHERE title LIKE 'Load %'", {});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)[0][0].value_or(""), std::to_string(acknowledged.size()));
}

}  // namespace
}  // namespace quorvalent::testing
