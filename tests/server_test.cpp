// The middleware chain and the framework's own answers over a real loopback socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/interfaces/auth.h"
#include "internal/models/models.h"
#include "internal/server/server.h"
#include "support/http_client.h"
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
        server::registerHandlers(app_->Routes(), *sp_);
        app_->Routes().Add("GET", "/boom", [](server::Context&) -> boost::asio::awaitable<Status> {
            throw std::runtime_error("kaboom <&>");
            co_return Status{};
        });
        app_->Routes().Add("GET", "/fail/{code}", [](server::Context& ctx) -> boost::asio::awaitable<Status> {
            int code = std::stoi(std::string(ctx.Param("code")));
            if (code == 0) co_return Fail(Error::Plain("database is gone"));
            co_return HttpFail(code, code == 404 ? "" : "refused");
        });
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

TEST_F(ServerTest, StaticFilesComeFirstAndStayInsideThePublicDirectory) {
    struct Case { const char* method; const char* path; int status; const char* body; };
    const Case cases[] = {
        {"GET", "/", 200, "<h1>home</h1>"},
        {"GET", "/sub/", 200, "sub home"},
        {"GET", "/files/photo.JPG", 200, "jpegbytes"},
        {"HEAD", "/files/photo.JPG", 200, ""},
        // A file whose path equals an API path hides it, without a token.
        {"GET", "/api/v1/tags", 200, "shadow"},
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
    auto r = Request(Port(), "GET", "/files/photo.JPG");
    EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(Request(Port(), "HEAD", "/files/photo.JPG").Header("Content-Length"), "9");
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
    EXPECT_EQ(kept.Header("Content-Type"), "text/plain; charset=utf-8");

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
    struct Case { const char* method; const char* path; bool token; int status; const char* body; };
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
    struct Case { const char* method; const char* target; int status; const char* body; };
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
        EXPECT_EQ(r.body, "Invalid http method");
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    }
    {  // broken request line: answered, not dropped
        HttpConnection c(Port());
        c.SendRaw("GET\r\n\r\n");
        auto r = c.Read();
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.find("\"error\""), std::string::npos);
    }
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
    struct Case { const char* path; int status; const char* body; };
    const Case cases[] = {
        {"/boom", 500, R"({"error":"kaboom \u003c\u0026\u003e"})"},
        {"/fail/0", 500, R"({"error":"database is gone"})"},
        {"/fail/404", 404, "{}"},
        {"/fail/403", 403, R"({"error":"refused"})"},
        {"/fail/400", 400, R"({"error":"refused"})"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        auto r = Request(Port(), "GET", c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
    for (int i = 0; i < 200 && sp_->Mailer().Sent().size() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // One log line per internal error, none for the others.
    EXPECT_NE(log.find(" kaboom <&>\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" database is gone\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    auto sent = sp_->Mailer().Sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent[before].to, "ops@example.test");
    EXPECT_EQ(sent[before].subject, "AUTO - Quorvalent error");
    EXPECT_EQ(sent[before].body, "kaboom <&>");
}

}  // namespace
}  // namespace quorvalent::testing
