// The middleware chain and the framework's own answers over a real loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "internal/api/v1/routes.h"
#include "internal/core/telemetry.h"
#include "internal/interfaces/auth.h"
#include "internal/models/models.h"
#include "internal/repositories/file.h"
#include "internal/server/access_log.h"
#include "internal/server/error_handler.h"
#include "internal/server/health.h"
#include "internal/server/server.h"
#include "internal/services/db/db.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/stub_sp.h"
#include "support/test_server.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        publicDir_ = new fs::path(fs::temp_directory_path() / ("qv-public-" + std::to_string(::getpid())));
        fs::create_directories(*publicDir_ / "files");
        fs::create_directories(*publicDir_ / "api/v1/tags");
        fs::create_directories(*publicDir_ / "sub");
        std::ofstream(*publicDir_ / "index.html") << "<h1>home</h1>";
        std::ofstream(*publicDir_ / "sub/index.html") << "sub home";
        std::ofstream(*publicDir_ / "files/photo.JPG") << "jpegbytes";
        std::ofstream(*publicDir_ / "api/v1/tags/index.html") << "shadow";
        std::ofstream(fs::temp_directory_path() / "qv-secret.txt") << "secret";
        fs::create_symlink(fs::temp_directory_path() / "qv-secret.txt", *publicDir_ / "files/link.txt");

        sp_ = new StubServiceProvider({{"JWT_SECRET_KEY", "test-secret"},
                                       {"JWT_LIFETIME", "3600"},
                                       {"CORS_ALLOW_ORIGING", "https://app.test"},
                                       {"ERRORS_EMAIL", "ops@example.test"}});
        app_ = new server::App(*sp_, *publicDir_);
        api::v1::registerHandlers(app_->Routes(), *sp_);
        app_->Routes().Add("GET", "/boom", [](server::Context&) -> boost::asio::awaitable<Status> {
            throw std::runtime_error("kaboom <&>");
            co_return Status{};
        });
        // Each kind of error, with a text.
        app_->Routes().Add("GET", "/kind/{n:int}", [](server::Context& ctx) -> boost::asio::awaitable<Status> {
            co_return Fail(static_cast<Error::Kind>(ctx.IntParam("n")), "detail <x>");
        });
        app_->Routes().Add("GET", "/fail/{code:int}", [](server::Context& ctx) -> boost::asio::awaitable<Status> {
            const int code = static_cast<int>(ctx.IntParam("code"));
            if (code == 0) co_return Fail(Error::Plain("database is gone"));
            co_return HttpFail(code, code == 404 ? "" : "refused");
        });
        // The claims a request function sees: the token's below /api, none elsewhere.
        for (const char* path : {"/api/claims", "/claims"}) {
            app_->Routes().Add("GET", path, [](server::Context& ctx) -> boost::asio::awaitable<Status> {
                ctx.res.body = boost::json::serialize(ctx.Claims());
                co_return Status{};
            });
        }
        app_->Routes().Add("POST", "/echo", [](server::Context& ctx) -> boost::asio::awaitable<Status> {
            ctx.res.body = std::to_string(ctx.req.body.size());
            co_return Status{};
        });
        ioc_ = new boost::asio::io_context();
        server_ = new TestServer(*ioc_, *app_);
        models::User u;
        u.Username = "alice";
        token_ = new std::string(*sp_->GetAuthService().GenerateToken(u));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete ioc_;
        delete app_;
        delete sp_;
        delete token_;
        fs::remove_all(*publicDir_);
        delete publicDir_;
    }
    int Port() const { return server_->Port(); }
    std::string Bearer() const { return "Authorization: Bearer " + *token_; }

    static inline fs::path* publicDir_;
    static inline StubServiceProvider* sp_;
    static inline server::App* app_;
    static inline boost::asio::io_context* ioc_;
    static inline TestServer* server_;
    static inline std::string* token_;
};

TEST_F(ServerTest, RequestFunctionsReadTheClaimsTheTokenCheckStored) {
    auto withToken = Request(Port(), "GET", "/api/claims", {Bearer()});
    ASSERT_EQ(withToken.status, 200) << withToken.body;
    const auto claims = boost::json::parse(withToken.body).as_object();
    EXPECT_EQ(claims.at("name"), "alice");
    EXPECT_TRUE(claims.at("exp").is_int64());
    auto without = Request(Port(), "GET", "/claims");
    EXPECT_EQ(without.status, 200);
    EXPECT_EQ(without.body, "{}");
}

TEST_F(ServerTest, StaticFilesComeFirstAndStayInsideThePublicDirectory) {
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/", 200, "<h1>home</h1>"},
        {"GET", "/sub/", 200, "sub home"},
        {"GET", "/files/photo.JPG", 200, "jpegbytes"},
        {"HEAD", "/files/photo.JPG", 200, ""},
        {"GET", "/files/../../qv-secret.txt", 400, nullptr},  // above the root: refused before any lookup
        {"GET", "/files/%2e%2e/%2e%2e/qv-secret.txt", 400, nullptr},
        {"GET", "/files/link.txt", 404, nullptr},
        {"GET", "/files/missing.png", 404, nullptr},
    };
    for (const auto& c : cases) {
        auto r = Request(Port(), c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.path;
            EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin")) << c.path;
        }
    }
    // Paths below /api/ are never looked for on disk: the file made there hides no route.
    for (const char* path : {"/api/v1/tags", "/API/v1/tags"}) {
        auto api = Request(Port(), "GET", path);
        EXPECT_EQ(api.status, 403) << path;
        EXPECT_EQ(api.body, R"({"error":"Missing or malformed JWT"})") << path;
    }
    auto r = Request(Port(), "GET", "/files/photo.JPG");
    EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(Request(Port(), "HEAD", "/files/photo.JPG").Header("Content-Length"), "9");
}

// Uploads are served from the site's own origin: nothing uploaded may run as active content there.
TEST_F(ServerTest, UploadsAreNeverActiveContent) {
    const auto dir = *publicDir_ / "files";
    const char* const names[] = {"evil.html",  "evil.svg", "evil.JS",  "evil.mjs", "evil.xml",
                                 "evil.xhtml", "noext",    "shot.PNG", "shot.webp"};
    for (const char* name : names) std::ofstream(dir / name) << "<script>alert(1)</script>";
    struct Case {
        const char* path;
        bool inline_;
        const char* type;
    };
    const Case cases[] = {
        {"/files/evil.html", false, "application/octet-stream"},
        {"/files/evil.svg", false, "application/octet-stream"},
        {"/files/evil.JS", false, "application/octet-stream"},
        {"/files/evil.mjs", false, "application/octet-stream"},
        {"/files/evil.xml", false, "application/octet-stream"},
        {"/files/evil.xhtml", false, "application/octet-stream"},
        {"/files/noext", false, "application/octet-stream"},
        {"/files/shot.PNG", true, "image/png"},
        {"/files/shot.webp", true, "image/webp"},
        {"/files/photo.JPG", true, "image/jpeg"},
    };
    for (int round = 0; round < 2; ++round) {  // read from disk, then from the cache
        for (const auto& c : cases) {
            auto r = Request(Port(), "GET", c.path);
            ASSERT_EQ(r.status, 200) << c.path;
            // A script type would let the file start as a (service) worker or a module of the site.
            EXPECT_EQ(r.Header("Content-Type"), c.type) << c.path;
            EXPECT_FALSE(r.HasHeader("Service-Worker-Allowed")) << c.path;
            EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << c.path;
            EXPECT_EQ(r.Header("Content-Disposition"),
                      c.inline_ ? std::nullopt : std::optional<std::string>("attachment"))
                << c.path;
            EXPECT_EQ(r.Header("Content-Security-Policy"),
                      c.inline_ ? std::nullopt : std::optional<std::string>("sandbox"))
                << c.path;
        }
    }
    // The front-end's own pages may run only the site's own scripts.
    auto page = Request(Port(), "GET", "/");
    EXPECT_EQ(page.Header("Content-Security-Policy"), std::string(server::StaticFiles::kPageSecurityPolicy));
    EXPECT_NE(page.Header("Content-Security-Policy")->find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    for (const char* name : names) fs::remove(dir / name);
}

// Names that start with a dot are no one's to download, photo or not, however they are spelled.
TEST_F(ServerTest, HiddenFilesAreNotServed) {
    const auto dir = *publicDir_ / "files";
    fs::create_directories(dir / ".cache");
    for (const auto& name : {dir / ".secret.png", dir / ".cache/p.png", *publicDir_ / ".env"})
        std::ofstream(name) << "hidden";
    for (const char* path : {"/files/.secret.png", "/files/%2esecret.png", "/files/.cache/p.png", "/files/.cache/",
                             "/.env", "/files/x/../.secret.png"}) {
        auto r = Request(Port(), "GET", path);
        EXPECT_NE(r.status, 200) << path;
        EXPECT_EQ(r.body.find("hidden"), std::string::npos) << path;
    }
    fs::remove_all(dir / ".cache");
    fs::remove(dir / ".secret.png");
    fs::remove(*publicDir_ / ".env");
}

// An installation may keep its photos elsewhere and link the public directory's `files` there:
// that one link is followed, links below it and any other link out still are not.
TEST(StaticFilesLinkTest, OnlyThePhotoDirectoryLinkLeadsOut) {
    const fs::path base = fs::temp_directory_path() / ("qv-link-" + std::to_string(::getpid()));
    fs::create_directories(base / "public/assets");
    fs::create_directories(base / "photos");
    fs::create_directories(base / "elsewhere");
    std::ofstream(base / "public/assets/app.js") << "js";
    std::ofstream(base / "photos/p.png") << "png";
    std::ofstream(base / "elsewhere/secret.txt") << "secret";
    fs::create_directory_symlink(base / "photos", base / "public/files");
    fs::create_directory_symlink(base / "elsewhere", base / "public/other");
    fs::create_symlink(base / "elsewhere/secret.txt", base / "photos/leak.txt");

    server::StaticFiles files(base / "public");
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/assets/app.js", 200, "js"},
        {"/files/p.png", 200, "png"},
        {"/files/leak.txt", 0, nullptr},
        {"/other/secret.txt", 0, nullptr},
        {"/files/../other/secret.txt", 0, nullptr},
    };
    for (const auto& c : cases) {
        server::Request req;
        req.method = "GET";
        req.path = c.path;
        server::Response res;
        const bool served = files.Serve(req, res);
        EXPECT_EQ(served, c.status == 200) << c.path;
        if (c.body) {
            EXPECT_EQ(res.Body(), c.body) << c.path;
        }
    }
    // Reached through the link (as the package lays it out), an upload is still only bytes.
    std::ofstream(base / "photos/evil.js") << "self.x = 1";
    server::Request req;
    req.method = "GET";
    req.path = "/files/evil.js";
    server::Response res;
    EXPECT_TRUE(files.Serve(req, res));
    EXPECT_EQ(res.Header("Content-Type").value_or(""), "application/octet-stream");
    EXPECT_EQ(res.Header("Content-Security-Policy").value_or(""), "sandbox");
    fs::remove_all(base);
}

// Files read once are kept for a while; paths that had no file are looked up again every time.
TEST_F(ServerTest, StaticFilesAreCachedButNewFilesShowAtOnce) {
    const auto dir = *publicDir_ / "files";
    std::ofstream(dir / "cached.txt") << "first";
    EXPECT_EQ(Request(Port(), "GET", "/files/cached.txt").body, "first");
    fs::remove(dir / "cached.txt");
    auto kept = Request(Port(), "GET", "/files/cached.txt");
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body, "first");
    EXPECT_EQ(kept.Header("Content-Type"), "application/octet-stream");  // an upload, not a raster image

    EXPECT_EQ(Request(Port(), "GET", "/files/late.txt").status, 404);
    std::ofstream(dir / "late.txt") << "here now";
    EXPECT_EQ(Request(Port(), "GET", "/files/late.txt").body, "here now");

    // A file too large for the cache is served all the same.
    std::ofstream(dir / "big.bin") << std::string(server::StaticFiles::kCacheMaxFileBytes + 1, 'x');
    EXPECT_EQ(Request(Port(), "GET", "/files/big.bin").body.size(), server::StaticFiles::kCacheMaxFileBytes + 1);
    fs::remove(dir / "big.bin");
    EXPECT_EQ(Request(Port(), "GET", "/files/big.bin").status, 404);
    fs::remove(dir / "late.txt");
}

// Files large enough to be sent from their open file (and more of them than the cache keeps
// open, which are sent from memory): every byte arrives, on one kept-alive connection, also
// after the file was removed or cut short on disk while its cache entry lives, and a HEAD or a
// 304 carries no body that could spill into the next answer.
TEST_F(ServerTest, LargeFilesArriveWholeFromTheirOpenFilesOrFromMemory) {
    const auto dir = *publicDir_ / "files";
    const std::size_t size = server::StaticFiles::kSendFromFileBytes * 3 + 17;
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < server::StaticFiles::kMaxOpenFiles + 3; ++i) {
        std::string bytes(size, '\0');
        for (std::size_t j = 0; j < size; ++j)
            bytes[j] = static_cast<char>((j * 131 + static_cast<std::size_t>(i)) % 251);
        names.push_back("large-" + std::to_string(i) + ".jpg");
        contents.push_back(bytes);
        std::ofstream(dir / names.back(), std::ios::binary) << bytes;
    }
    HttpConnection c(Port());
    const auto get = [&](const std::string& name, const std::string& extra = "") {
        c.SendRaw("GET /files/" + name + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
        return c.Read();
    };
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i] + " round " + std::to_string(round));
            auto r = get(names[i]);
            ASSERT_EQ(r.status, 200);
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(size));
            EXPECT_TRUE(r.body == contents[i]) << "the body differs from the file";
        }
    c.SendRaw("HEAD /files/" + names[0] + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto h = c.Read(true);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.Header("Content-Length"), std::to_string(size));
    const auto etag = get(names[0]).Header("ETag");
    ASSERT_TRUE(etag);
    EXPECT_EQ(get(names[0], "If-None-Match: " + std::string(*etag) + "\r\n").status, 304);

    fs::remove(dir / names[0]);
    fs::resize_file(dir / names[1], 100);
    EXPECT_TRUE(get(names[0]).body == contents[0]) << "a removed file is answered as read while cached";
    EXPECT_TRUE(get(names[1]).body == contents[1]) << "a file cut short is answered as read while cached";
    EXPECT_EQ(get("large-2.jpg").status, 200);  // the connection is still in step
    for (const auto& n : names) fs::remove(dir / n);
}

TEST_F(ServerTest, PreflightNeverReachesTheTokenCheck) {
    auto r = Request(Port(), "OPTIONS", "/api/v1/places",
                     {"Origin: https://app.test", "Access-Control-Request-Method: POST",
                      "Access-Control-Request-Headers: Authorization"});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "https://app.test");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Authorization");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
}

TEST_F(ServerTest, TokenCheckGuardsEveryPathBelowApi) {
    struct Case {
        const char* method;
        const char* path;
        bool token;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/api/v1/places", false, 403, R"({"error":"Missing or malformed JWT"})"},
        {"GET", "/apiary", false, 403, R"({"error":"Missing or malformed JWT"})"},
        {"GET", "/API/v1/places", false, 403, R"({"error":"Missing or malformed JWT"})"},
        {"HEAD", "/api/v1/places", false, 403, ""},
        {"POST", "/api/v1/auth/login/", false, 403, R"({"error":"Missing or malformed JWT"})"},
        {"POST", "/API/v1/auth/login", false, 403, R"({"error":"Missing or malformed JWT"})"},
        {"GET", "/api/v1/nothing", false, 403, R"({"error":"Missing or malformed JWT"})"},
        {"GET", "/api/v1/nothing", true, 404, R"({"error":"Cannot GET /api/v1/nothing"})"},
        {"GET", "/api/v1/places/abc", true, 404, R"({"error":"Cannot GET /api/v1/places/abc"})"},
        {"GET", "/nothing/%41", false, 404, R"({"error":"Cannot GET /nothing/%41"})"},
        {"GET", "/apiary", true, 404, R"({"error":"Cannot GET /apiary"})"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers{"Origin: https://elsewhere.test"};
        if (c.token) headers.push_back(Bearer());
        auto r = Request(Port(), c.method, c.path, headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
        // CORS ran before: the refused origin gets an empty grant.
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "") << c.path;
    }
    // The login path itself needs no token.
    auto login = Request(Port(), "POST", "/api/v1/auth/login", {"Content-Type: application/json"}, "{}");
    EXPECT_NE(login.status, 403);
}

// Every step works on one normalised path, and a target that is not origin-form is refused before
// any of them: no spelling of a target reaches a handler without a token.
TEST_F(ServerTest, OddTargetsNeverPassWithoutAToken) {
    constexpr const char* kBad = R"({"error":"Invalid request target"})";
    constexpr const char* kNoToken = R"({"error":"Missing or malformed JWT"})";
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "api/v1/places", 400, kBad},
        {"GET", "API/v1/places", 400, kBad},
        {"POST", "api/v1/users", 400, kBad},
        {"DELETE", "api/v1/things/1", 400, kBad},
        {"POST", "api/v1/images", 400, kBad},
        {"GET", "*", 400, kBad},
        {"GET", "http://localhost/api/v1/places", 400, kBad},
        {"GET", "localhost:80", 400, kBad},
        {"GET", "/../api/v1/places", 400, kBad},
        {"GET", "/%2e%2E/api/v1/places", 400, kBad},
        {"GET", "/docs/../../api/v1/places", 400, kBad},
        {"GET", "/docs/../api/v1/places", 403, kNoToken},
        {"GET", "/./api/v1/places", 403, kNoToken},
        {"GET", "//api/v1/places", 403, kNoToken},
        {"GET", "/files/%2e%2e/api//v1/./places/", 403, kNoToken},
        {"GET", "/api%2fv1%2fplaces", 403, kNoToken},
        {"GET", "/API/V1/PLACES?x=1", 403, kNoToken},
        {"POST", "/api/v1/auth/login/../../v1/users", 403, kNoToken},
    };
    for (const auto& c : cases) {
        auto r = Request(Port(), c.method, c.target, {"Content-Type: application/json"},
                         std::string_view(c.method) == "GET" ? "" : "{}");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        if (c.status == 400) {
            EXPECT_TRUE(r.closed) << c.target;
        }
    }
    // "*" is the target of OPTIONS only, answered by CORS.
    EXPECT_EQ(Request(Port(), "OPTIONS", "*").status, 204);
    // With a token, the router sees the same normalised path as the token check.
    auto r = Request(Port(), "GET", "/docs/../api/v1//nothing/.", {Bearer()});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Cannot GET /api/v1/nothing/"})");
}

TEST_F(ServerTest, MethodNotAllowedListsTheAllowedMethods) {
    auto r = Request(Port(), "PUT", "/api/v1/places", {Bearer()});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, R"({"error":"Method Not Allowed"})");
    EXPECT_EQ(r.Header("Allow"), "GET, HEAD, POST");
    auto d = Request(Port(), "DELETE", "/api/v1/images", {Bearer()});
    EXPECT_EQ(d.status, 405);
    EXPECT_EQ(d.Header("Allow"), "POST");
}

TEST_F(ServerTest, FrameworkAnswersMalformedRequests) {
    {  // header block over 4096 bytes
        HttpConnection c(Port());
        c.SendRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n");
        auto r = c.Read();
        EXPECT_EQ(r.status, 431);
        EXPECT_EQ(r.body, R"({"error":"Request Header Fields Too Large"})");
    }
    {  // body over 4 MiB
        HttpConnection c(Port());
        c.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n");
        auto r = c.Read();
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.body, R"({"error":"Request Entity Too Large"})");
    }
    {  // exactly 4 MiB is accepted
        auto r = Request(Port(), "POST", "/echo", {}, std::string(4194304, 'x'));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "4194304");
    }
    {  // unknown method
        HttpConnection c(Port());
        c.SendRaw("BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c.Read();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"Invalid http method"})");
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        // Counted like every answer, under a method name of its own, once the answer is written.
        const auto counted = [] {
            const auto series = telemetry::Read().requests;
            return std::any_of(series.begin(), series.end(), [](const auto& s) {
                return s.method == "other" && s.route == "unread" && s.status == 400 && s.count >= 1;
            });
        };
        for (int i = 0; i < 50 && !counted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(counted());
    }
    {  // broken request line: answered, not dropped
        HttpConnection c(Port());
        c.SendRaw("GET\r\n\r\n");
        auto r = c.Read();
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.find("\"error\""), std::string::npos);
    }
}

// RFC 9112: an HTTP/1.1 request names exactly one host; HTTP/1.0 may name none.
TEST_F(ServerTest, ARequestNamesOneHost) {
    struct Case {
        std::string head;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"GET /nothing HTTP/1.1\r\n\r\n", 400, "missing Host header"},
        {"GET /nothing HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "more than one Host header"},
        {"GET /nothing HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", 400, "more than one Host header"},
        {"GET /nothing HTTP/1.1\r\nHost: a/b@c\r\n\r\n", 400, "invalid Host header"},
        {"GET /nothing HTTP/1.0\r\n\r\n", 404, nullptr},
        {"GET /nothing HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 404, nullptr},
        {"GET /nothing HTTP/1.1\r\nHost:\r\n\r\n", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        HttpConnection conn(Port());
        conn.SendRaw(c.head);
        const auto r = conn.Read();
        EXPECT_EQ(r.status, c.status);
        if (c.error) {
            EXPECT_EQ(r.body, std::string(R"({"error":")") + c.error + "\"}");
            if (c.head.find("HTTP/1.1") != std::string::npos) {
                EXPECT_TRUE(r.closed);  // HTTP/1.0 closes without saying so
            }
        }
    }
}

// A body framed in any way that a peer in front of us could read differently is refused, so that
// no second request can hide in it.
TEST_F(ServerTest, OnlyPlainChunkedTransferEncodingIsRead) {
    const std::string smuggled = "GET /api/v1/places HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* headers;
        const char* error;
    };
    const Case refused[] = {
        {"Transfer-Encoding: xchunked\r\n", "Unsupported Transfer-Encoding"},
        {"Transfer-Encoding: identity\r\n", "Unsupported Transfer-Encoding"},
        {"Transfer-Encoding: chunked, identity\r\n", "Unsupported Transfer-Encoding"},
        {"Transfer-Encoding: gzip, chunked\r\n", "Unsupported Transfer-Encoding"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", nullptr},  // the parser refuses it first
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", nullptr},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", nullptr},
    };
    for (const auto& c : refused) {
        HttpConnection conn(Port());
        conn.SendRaw(std::string("POST /echo HTTP/1.1\r\nHost: x\r\n") + c.headers + "\r\n0\r\n\r\n" + smuggled);
        auto r = conn.Read();
        EXPECT_EQ(r.status, 400) << c.headers;
        if (c.error) {
            EXPECT_EQ(r.body, std::string(R"({"error":")") + c.error + "\"}") << c.headers;
        }
        EXPECT_TRUE(r.closed) << c.headers;
        EXPECT_TRUE(conn.ClosedByPeer()) << "a second answer followed for " << c.headers;
    }
    // Plain chunked is read as such, and a request after it is answered on its own.
    HttpConnection conn(Port());
    conn.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
                 smuggled);
    auto first = conn.Read();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "3");
    EXPECT_EQ(conn.Read().status, 403);
}

// Outside /api and before the static files (a file of that name shadows neither); no token.
TEST_F(ServerTest, HealthChecksNeedNoToken) {
    std::ofstream(*publicDir_ / "healthz") << "shadow";
    auto live = Request(Port(), "GET", "/healthz");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, R"({"status":"ok","reason":null})");
    EXPECT_EQ(Request(Port(), "HEAD", "/healthz").status, 200);
    // This container has no database: never ready.
    auto ready = Request(Port(), "GET", "/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, R"({"status":"unavailable","reason":"no database configured"})");
    EXPECT_EQ(Request(Port(), "POST", "/healthz").status, 404);
    fs::remove(*publicDir_ / "healthz");
}

// A database that takes the connection but never answers: readiness says so within its time,
// instead of waiting as long as the database does.
TEST(Readiness, ADatabaseThatHangsIsNotReadyWithinTheTime) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);  // connections complete in the backlog and are never read
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boost::asio::io_context io;
    auto pool = services::db::NewPool(
        io.get_executor(),
        services::db::ConnSettings{"127.0.0.1", std::to_string(ntohs(addr.sin_port)), "x", "x", "", "qv"}, {});
    std::optional<std::optional<std::string>> got;
    const auto began = std::chrono::steady_clock::now();
    boost::asio::co_spawn(io, server::CheckReady(pool.get(), std::chrono::milliseconds(300)),
                          [&](std::exception_ptr, std::optional<std::string> r) {
                              got = std::move(r);
                              io.stop();
                          });
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(got.has_value()) << "the check itself hung";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_EQ(*got, std::optional<std::string>("database did not answer a ping within 300 ms"));
    ::close(fd);
}

// Readiness asked many times at once costs one ping a second, and answers a fixed reason: the
// database client's text (host, port) goes to the log only, once per change of verdict.
TEST(Readiness, AskedOftenItPingsOnceAndTellsNoDatabaseText) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // A "database" that hangs up on every connection, counting them.
    std::atomic<int> connections{0};
    std::thread refuser([&] {
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) return;
            ++connections;
            ::close(c);
        }
    });
    boost::asio::io_context io;
    auto pool = services::db::NewPool(
        io.get_executor(),
        services::db::ConnSettings{"127.0.0.1", std::to_string(ntohs(addr.sin_port)), "x", "x", "", "qv"}, {});
    server::Readiness readiness(pool.get(), std::chrono::seconds(30));
    const auto ask = [&] {
        std::optional<std::optional<std::string>> got;
        boost::asio::co_spawn(io, readiness.Check(),
                              [&](std::exception_ptr, std::optional<std::string> r) { got = std::move(r); });
        io.restart();
        while (!got && io.run_one_for(std::chrono::seconds(5))) {
        }
        return got.value_or(std::optional<std::string>("(no verdict)"));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ask(), std::optional<std::string>("database unavailable"));
    const int afterFirst = connections.load();
    EXPECT_GE(afterFirst, 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ask(), std::optional<std::string>("database unavailable"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(connections.load(), afterFirst) << "a verdict younger than its reuse time was renewed";
    const auto first = log.find("readyz: not ready: database: ");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("readyz: not ready", first + 1), std::string::npos) << "logged more than once:\n" << log;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    refuser.join();
}

TEST_F(ServerTest, KeepAliveDateHeaderAndNoServerHeader) {
    HttpConnection c(Port());
    for (int i = 0; i < 3; ++i) {
        c.SendRaw("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c.Read();
        EXPECT_EQ(r.status, 404);
        EXPECT_TRUE(r.HasHeader("Date"));
        EXPECT_FALSE(r.HasHeader("Server"));
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
    c.SendRaw("HEAD /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    auto h = c.Read(true);
    EXPECT_EQ(h.status, 404);
    c.SendRaw("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.Read().status, 404);  // the HEAD answer carried no body bytes
}

// No other test of this suite fails with a 500, so the first one here starts a quiet spell: it
// is mailed at once, after its answer; the second is held for the next batch, a minute later.
TEST_F(ServerTest, ErrorHandlerLogsAndMailsOnlyInternalErrorsWithText) {
    const auto before = sp_->Mailer().Sent().size();
    using Kind = Error::Kind;
    const auto kind = [](Kind k) { return "/kind/" + std::to_string(static_cast<int>(k)); };
    struct Case {
        std::string path;
        int status;
        const char* body;
        const char* retryAfter;
    };
    const Case cases[] = {
        {"/boom", 500, R"({"error":"kaboom \u003c\u0026\u003e"})", nullptr},
        {"/fail/0", 500, R"({"error":"database is gone"})", nullptr},
        {"/fail/404", 404, "{}", nullptr},
        {"/fail/403", 403, R"({"error":"refused"})", nullptr},
        {"/fail/400", 400, R"({"error":"refused"})", nullptr},
        // The one table of kinds: a missing row is {} whatever its text; an unreachable database
        // is told in a fixed text, its detail only logged and mailed.
        {kind(Kind::NotFound), 404, "{}", nullptr},
        {kind(Kind::Conflict), 409, R"({"error":"detail \u003cx\u003e"})", nullptr},
        {kind(Kind::BadReference), 400, R"({"error":"detail \u003cx\u003e"})", nullptr},
        {kind(Kind::Invalid), 400, R"({"error":"detail \u003cx\u003e"})", nullptr},
        {kind(Kind::Unavailable), 503, R"({"error":"the database is unavailable: try again shortly"})", "5"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        auto r = Request(Port(), "GET", c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.Header("Retry-After"), c.retryAfter ? std::optional<std::string>(c.retryAfter) : std::nullopt)
            << c.path;
    }
    for (int i = 0; i < 200 && sp_->Mailer().Sent().size() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // One log line per internal error, none for the others.
    EXPECT_NE(log.find(" kaboom <&>\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" database is gone\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" detail <x>\n"), std::string::npos) << log;  // the unavailable database's
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    auto sent = sp_->Mailer().Sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent[before].to, "ops@example.test");
    EXPECT_EQ(sent[before].subject, "AUTO - Quorvalent error");
    EXPECT_EQ(sent[before].body, "kaboom <&>");
}

// Without an error mail address an internal error still leaves its line in the log, and nothing
// is mailed.
TEST(ErrorHandlerWithoutMail, LogsEveryInternalError) {
    StubServiceProvider sp({{"JWT_SECRET_KEY", "test-secret"}, {"ERRORS_EMAIL", ""}});
    server::App app(sp, fs::temp_directory_path() / "qv-no-public-dir");
    app.Routes().Add("GET", "/fail", [](server::Context&) -> boost::asio::awaitable<Status> {
        co_return Fail(Error::Plain("disk on fire"));
    });
    boost::asio::io_context ioc;
    TestServer server(ioc, app);
    ::testing::internal::CaptureStderr();
    const auto r = Request(server.Port(), "GET", "/fail");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} disk on fire\n$)"))) << log;
    EXPECT_TRUE(sp.Mailer().Sent().empty());
}

// The answer keeps an unreachable database's connection text to itself; the access log names it.
TEST(ErrorHandler, AnUnreachableDatabaseIsNamedInTheAccessLogOnly) {
    StubServiceProvider sp(std::map<std::string, std::string>{{"JWT_SECRET_KEY", "k"}});
    const auto handler = server::getErrorHandler(sp);
    server::Request req;
    req.method = "GET";
    req.path = "/api/v1/places";
    server::Context ctx(req);
    const Error down =
        Error::Of(Error::Kind::Unavailable, "connection to server at \"db\" (10.0.0.5), port 5432 failed");
    boost::asio::io_context ioc;
    boost::asio::co_spawn(ioc, handler(ctx, down), boost::asio::detached);
    ioc.run();
    EXPECT_EQ(ctx.res.status, 503);
    EXPECT_EQ(ctx.res.body, R"({"error":"the database is unavailable: try again shortly"})");
    EXPECT_EQ(ctx.res.Header("Retry-After"), std::optional<std::string_view>("5"));
    const auto line = server::AccessLine(server::AccessLogFormat::Text, req, "/api/v1/places", ctx.res,
                                         std::chrono::system_clock::now(), {});
    EXPECT_NE(line.find(" 503 "), std::string::npos) << line;
    EXPECT_NE(line.find("error=connection to server at \"db\" (10.0.0.5), port 5432 failed"), std::string::npos)
        << line;
}

// A photo service whose CPU pool takes no work until the test opens it: the copies being made
// stay in the making for as long as the test needs.
class HeldPhotos : public interfaces::Photos {
public:
    std::expected<Copies, Failure> MakeCopies(std::string_view) const override {
        return Copies{{"small copy", "large copy"}};
    }
    boost::asio::awaitable<void> RunOnCpuPool(std::function<void()> work) const override {
        ++started;
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
        do {  // suspends at least once, as a pool of threads does
            wait.expires_after(std::chrono::milliseconds(5));
            co_await wait.async_wait(boost::asio::use_awaitable);
        } while (!open);
        work();
    }
    mutable std::atomic<int> started{0};
    std::atomic<bool> open{false};
};

class HeldPhotosProvider : public StubServiceProvider {
public:
    explicit HeldPhotosProvider(const fs::path& publicDir)
        : StubServiceProvider(std::map<std::string, std::string>{{"JWT_SECRET_KEY", "photo-copies-test"}}),
          files_(publicDir) {}
    const interfaces::Photos& GetPhotoService() const override { return photos; }
    const interfaces::FileRepository& GetFileRepository() const override { return files_; }
    HeldPhotos photos;

private:
    repositories::fileRepository files_;
};

// Photos stored before copies existed get them on their first request, a few at once. A page full
// of them must not grow that queue without end: past 1,000 photos waiting for their turn, a request
// for one more is answered 503 with Retry-After at once, and once the queue has moved on the same
// request is served.
TEST(PhotoCopiesOnFirstRequest, PastAThousandPhotosWaitingOneMoreIsToldToComeBack) {
    constexpr int kWaiting = 1000;  // the bound the server is built with
    constexpr int kPhotos = kWaiting + 100;
    ScratchDir dir("qv-copies-bound");
    fs::create_directories(dir / "files");
    auto name = [](int i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/files/2025-06-01-10-00-00_p%09d.jpg", i);
        return std::string(buf);
    };
    for (int i = 0; i < kPhotos; ++i) std::ofstream(dir.Path().string() + name(i)) << "an older photo " << i;
    HeldPhotosProvider sp(dir.Path());
    server::App app(sp, dir.Path());
    boost::asio::io_context ioc;
    TestServer server(ioc, app, 4);

    // One connection per photo, each asking for its small copy; none is read yet.
    std::vector<int> socks;
    std::vector<std::string> got(kPhotos);
    for (int i = 0; i < kPhotos; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "connection " << i;
        const std::string req = "GET " + name(i) + "?size=320 HTTP/1.1\r\nHost: test\r\n\r\n";
        ASSERT_EQ(::send(s, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        socks.push_back(s);
    }
    // The status of each answer that has begun to arrive ("" while none has).
    auto statuses = [&] {
        std::vector<std::string> out(kPhotos);
        for (int i = 0; i < kPhotos; ++i) {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(socks[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) got[i].append(buf, n);
            if (got[i].size() >= 12) out[i] = got[i].substr(9, 3);
        }
        return out;
    };
    auto count = [](const std::vector<std::string>& st, const std::string& status) {
        return static_cast<int>(std::count(st.begin(), st.end(), status));
    };
    // Every request has been taken in once those being made, the 1,000 waiting and those told to
    // come back add up to all of them.
    std::vector<std::string> st;
    for (int i = 0; i < 1000; ++i) {
        st = statuses();
        if (count(st, "503") + sp.photos.started >= kPhotos - kWaiting) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int making = sp.photos.started;
    EXPECT_GE(making, 1);
    EXPECT_EQ(count(st, "503"), kPhotos - kWaiting - making) << making << " being made";
    EXPECT_EQ(count(st, ""), kWaiting + making) << "the rest wait for their copies";
    for (int i = 0; i < kPhotos; ++i)
        if (st[i] == "503") {
            EXPECT_NE(got[i].find("\r\nRetry-After: 1\r\n"), std::string::npos) << got[i];
            EXPECT_NE(got[i].find("photo copies are being made: try again shortly"), std::string::npos) << got[i];
            break;
        }

    // The queue moves on: everything that waited gets its copy, and asking again is served.
    sp.photos.open = true;
    for (int i = 0; i < 1500 && count(st, "") > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        st = statuses();
    }
    EXPECT_EQ(count(st, "200"), kWaiting + making);
    for (int s : socks) ::close(s);
    const int refused = static_cast<int>(std::find(st.begin(), st.end(), "503") - st.begin());
    ASSERT_LT(refused, kPhotos);
    auto again = Request(server.Port(), "GET", name(refused) + "?size=320");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "small copy");
}

}  // namespace
}  // namespace quorvalent::testing
