// The middleware chain and the framework's own answers over a real loopback socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
        {"GET", "/files/../../qv-secret.txt", 404, nullptr},
        {"GET", "/files/%2e%2e/%2e%2e/qv-secret.txt", 404, nullptr},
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
    struct Case { const char* path; int status; const char* body; };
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

TEST_F(ServerTest, ErrorHandlerLogsAndMailsOnlyInternalErrorsWithText) {
    const auto before = sp_->Mailer().Sent().size();
    struct Case { const char* path; int status; const char* body; bool mailed; };
    const Case cases[] = {
        {"/boom", 500, R"({"error":"kaboom \u003c\u0026\u003e"})", true},
        {"/fail/0", 500, R"({"error":"database is gone"})", true},
        {"/fail/404", 404, "{}", false},
        {"/fail/403", 403, R"({"error":"refused"})", false},
        {"/fail/400", 400, R"({"error":"refused"})", false},
    };
    std::size_t expected = before;
    for (const auto& c : cases) {
        auto r = Request(Port(), "GET", c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        if (c.mailed) ++expected;
        EXPECT_EQ(sp_->Mailer().Sent().size(), expected) << c.path;
    }
    auto sent = sp_->Mailer().Sent();
    ASSERT_GE(sent.size(), before + 2);
    EXPECT_EQ(sent[before].to, "ops@example.test");
    EXPECT_EQ(sent[before].subject, "AUTO - Quorvalent error");
    EXPECT_EQ(sent[before].body, "kaboom <&>");
}

}  // namespace
}  // namespace quorvalent::testing
