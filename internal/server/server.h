#pragma once
// The HTTP application: the middleware chain in front of the route table.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "internal/server/access_log.h"
#include "internal/server/cors.h"
#include "internal/server/error_handler.h"
#include "internal/server/guess_limit.h"
#include "internal/server/health.h"
#include "internal/server/http.h"
#include "internal/server/large_answers.h"
#include "internal/server/photo_copies.h"
#include "internal/server/router.h"
#include "internal/server/static_files.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::server {

inline constexpr std::size_t kHeaderLimit = 4096;
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
// A login body is a name and a password: anyone may send one, so it is kept small.
inline constexpr std::size_t kLoginBodyLimit = 4096;

class App {
public:
    App(const interfaces::ServiceProvider& sp, const std::filesystem::path& publicDir, LargeAnswerLimits large = {});

    // Runs one request through the chain and leaves the answer in ctx.res.
    boost::asio::awaitable<void> Handle(Context& ctx) const;

    // Answers an error raised before the chain (431, 413, unreadable request).
    boost::asio::awaitable<void> HandleError(Context& ctx, const Error& err) const { co_await onError_(ctx, err); }

    // Runs once the head of a request with a body is read, before anything else: the most bytes
    // its body may have, or the error that refuses it unread. GET, HEAD and OPTIONS take no body,
    // nor does a path outside /api that no route takes; the login takes kLoginBodyLimit.
    std::expected<std::size_t, Error> BodyLimit(const Request& req, std::optional<std::uint64_t> declared) const;

    // Runs once the head of a request with a body is read, before the body: when the chain would
    // refuse the request for its token, writes that same answer and returns true, so that nobody
    // without a token can make the server take in a body.
    boost::asio::awaitable<bool> RefuseBeforeBody(Context& ctx) const;

    // Writes the access-log line of an answered request, when the log is on.
    void LogAccess(const Request& req, std::string_view route, const Response& res,
                   std::chrono::system_clock::time_point began, std::chrono::steady_clock::duration took) const;

    // The proxies of TRUSTED_PROXIES, whose connections carry many clients.
    const TrustedProxies& Proxies() const { return proxies_; }

    Router& Routes() { return router_; }
    const Router& Routes() const { return router_; }

private:
    boost::asio::awaitable<void> Dispatch(Context& ctx) const;
    // Static files, a photo's copies included; true when they answered.
    boost::asio::awaitable<bool> ServeFiles(Context& ctx) const;
    boost::asio::awaitable<void> Chain(Context& ctx) const;
    static bool NeedsToken(const Request& req);
    // The signature and expiry, then the account's credential version (credentials.h).
    boost::asio::awaitable<Status> CheckToken(Context& ctx) const;

    const interfaces::ServiceProvider& sp_;
    StaticFiles static_;
    PhotoCopies copies_;
    CorsConfig cors_;
    std::string jwtSecret_;
    Router router_;
    ErrorHandler onError_;
    AccessLogFormat accessLog_;
    TrustedProxies proxies_;
    std::unique_ptr<Readiness> readiness_;
    std::shared_ptr<LargeAnswers> large_;
};

// Builds the application with its own pages (the API description, the metrics page), serving
// the configured PUBLIC_DIR; the API routes are added by api::v1::registerHandlers.
std::unique_ptr<App> Init(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::server
