#include "internal/server/server.h"

#include <thread>

#include "internal/core/log.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/compress.h"
#include "internal/server/credentials.h"
#include "internal/server/health.h"
#include "internal/server/jwt.h"
#include "internal/server/metrics.h"
#include "internal/server/swagger.h"
#include "internal/server/timezone.h"

namespace quorvalent::server {

App::App(const interfaces::ServiceProvider& sp, const std::filesystem::path& publicDir, LargeAnswerLimits large)
    : sp_(sp),
      static_(publicDir),
      // Half the cores make copies of older photos at most, so that a page full of them cannot
      // take the whole CPU pool from logins and uploads.
      copies_(sp, std::max(1u, std::thread::hardware_concurrency() / 2), 1000),
      cors_(MakeCorsConfig(sp.GetEnvService().GetCORSAllowOrigins(), sp.GetEnvService().GetCORSAllowMethods())),
      jwtSecret_(sp.GetEnvService().GetJWTSecretKey()),
      onError_(getErrorHandler(sp)),
      accessLog_(ParseAccessLogFormat(sp.GetEnvService().GetAccessLog()).value_or(AccessLogFormat::Off)),
      proxies_(TrustedProxies::Parse(sp.GetEnvService().GetTrustedProxies())),
      readiness_(std::make_unique<Readiness>(sp.GetDBPool())),
      large_(LargeAnswers::Make(large)) {}

// Off returns before the line is built, which spares the formatting.
void App::LogAccess(const Request& req, std::string_view route, const Response& res,
                    std::chrono::system_clock::time_point began, std::chrono::steady_clock::duration took) const {
    if (accessLog_ == AccessLogFormat::Off) return;
    const auto line = AccessLine(accessLog_, req, route, res, began, took);
    if (accessLog_ == AccessLogFormat::Json) LogRaw(line);
    else LogLine(line);
}

boost::asio::awaitable<void> App::Handle(Context& ctx) const {
    co_await Dispatch(ctx);
    CompressAnswer(ctx.req, ctx.res);
}

boost::asio::awaitable<bool> App::ServeFiles(Context& ctx) const {
    using Kind = StaticFiles::Outcome::Kind;
    auto found = static_.Lookup(ctx.req, ctx.res);
    if (found.kind == Kind::NeedsCopies) {
        ctx.route = "static";
        switch (co_await copies_.Ensure(found.storedName, found.original)) {
            case PhotoCopies::Result::Made:
                found = static_.Lookup(ctx.req, ctx.res);
                break;
            case PhotoCopies::Result::NotAPhoto:
                co_await onError_(ctx, Error::Http(404, "the file has no smaller copies: it is not a photo"));
                co_return true;
            case PhotoCopies::Result::Busy:
                ctx.res.SetHeader("Retry-After", "1");
                co_await onError_(ctx, Error::Http(503, "photo copies are being made: try again shortly"));
                co_return true;
            case PhotoCopies::Result::Failed:
                // The reason (a full disk, say) is in the log; the answer names no path.
                co_await onError_(ctx, Error::Plain("the photo's smaller copies could not be made"));
                co_return true;
        }
    }
    if (found.kind == Kind::BadSize) {
        ctx.route = "static";
        co_await onError_(ctx, Error::Http(400, "size must be 320 or 1280"));
        co_return true;
    }
    if (found.kind != Kind::Served) co_return false;
    ctx.route = "static";
    co_return true;
}

boost::asio::awaitable<void> App::Dispatch(Context& ctx) const {
    const auto& req = ctx.req;
    if (co_await ServeHealth(ctx, *readiness_)) {
        ctx.route = req.path == "/healthz" ? "/healthz" : "/readyz";
        co_return;
    }
    // Static files first: a file that exists is the answer, without CORS headers or a token. The
    // API's paths are never files (the router matches them without regard to case): they are
    // not looked for on disk, which would cost every API request a failed stat.
    const bool apiPath = helpers::IStartsWith(req.path, "/api/");
    if ((req.method == "GET" || req.method == "HEAD") && !apiPath && co_await ServeFiles(ctx)) co_return;
    if (ApplyCors(cors_, req, ctx.res)) {
        ctx.route = "preflight";
        co_return;
    }
    ctx.route = "unmatched";
    // Anything that escapes a later step becomes a 500 with its text.
    std::optional<Error> escaped;
    try {
        co_await Chain(ctx);
    } catch (const std::exception& e) {
        escaped = Error::Plain(e.what());
    } catch (...) {
        escaped = Error::Plain("unknown panic");
    }
    if (escaped) co_await onError_(ctx, *escaped);
}

boost::asio::awaitable<void> App::Chain(Context& ctx) const {
    const auto& req = ctx.req;
    timezone::Apply(ctx);
    // Matched first so that a refused request is still named by its route.
    auto m = router_.Find(req.method, req.path);
    if (m.route) ctx.route = m.route->pattern;
    if (NeedsToken(req)) {
        if (auto ok = co_await CheckToken(ctx); !ok) {
            co_await onError_(ctx, ok.error());
            co_return;
        }
    }
    switch (m.outcome) {
        case Router::Match::Outcome::Found: {
            ctx.params = std::move(m.params);
            if (!m.route->largeAnswer) {
                auto st = co_await m.route->handler(ctx);
                if (!st) co_await onError_(ctx, st.error());
                co_return;
            }
            // Known by its route and parameters; its slot is held until the answer is written.
            std::string key = m.route->pattern;
            for (const auto& p : ctx.params) key.append("\n").append(p.text);
            auto slot = co_await large_->Enter(key, AddressUnit(ClientAddress(req, proxies_)));
            if (!slot) {
                Error busy = Error::Http(503, "Service Unavailable");
                busy.retryAfter = slot.error();
                co_await onError_(ctx, busy);
                co_return;
            }
            ctx.hold = std::make_shared<LargeAnswers::Slot>(std::move(*slot));
            auto st = co_await m.route->handler(ctx);
            if (!st) co_await onError_(ctx, st.error());
            else large_->Record(key, ctx.res.Body().size());
            co_return;
        }
        case Router::Match::Outcome::MethodNotAllowed:
            ctx.res.SetHeader("Allow", m.allow);
            co_await onError_(ctx, Error::Http(405, "Method Not Allowed"));
            co_return;
        case Router::Match::Outcome::NotFound:
            co_await onError_(ctx, Error::Http(404, "Cannot " + req.method + " " + req.path));
            co_return;
    }
}

// The prefix ignores letter case because the router does too: "/API/v1/places" also needs a token.
bool App::NeedsToken(const Request& req) {
    return helpers::IStartsWith(req.path, "/api") && req.path != "/api/v1/auth/login";
}

std::expected<std::size_t, Error> App::BodyLimit(const Request& req, std::optional<std::uint64_t> declared) const {
    const auto& m = req.method;
    if (m == "GET" || m == "HEAD" || m == "OPTIONS")
        return std::unexpected(Error::Http(400, m + " requests take no body"));
    const bool api = helpers::IStartsWith(req.path, "/api");
    if (!api && router_.Find(m, req.path).outcome != Router::Match::Outcome::Found)
        return std::unexpected(Error::Http(413, "Request Entity Too Large"));
    const std::size_t limit = api && !NeedsToken(req) ? kLoginBodyLimit : kBodyLimit;
    if (declared && *declared > limit) return std::unexpected(Error::Http(413, "Request Entity Too Large"));
    return limit;
}

boost::asio::awaitable<bool> App::RefuseBeforeBody(Context& ctx) const {
    // GET, HEAD and OPTIONS were refused by BodyLimit already.
    if (!NeedsToken(ctx.req)) co_return false;
    auto ok = co_await CheckToken(ctx);
    if (ok) {
        // Checked again in the chain, with the whole request (the versions are then in the cache).
        ctx.user.reset();
        ctx.userID.reset();
        co_return false;
    }
    ApplyCors(cors_, ctx.req, ctx.res);
    auto match = router_.Find(ctx.req.method, ctx.req.path);
    ctx.route = match.route ? std::string_view(match.route->pattern) : std::string_view("unmatched");
    co_await onError_(ctx, ok.error());
    co_return true;
}

boost::asio::awaitable<Status> App::CheckToken(Context& ctx) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto claims = jwt::Verify(ctx.req.Header("Authorization"), jwtSecret_, now);
    if (!claims) co_return HttpFail(403, claims.error().message);
    // A well-signed token still counts only while its account's credentials are those it was
    // issued for.
    auto id = co_await credentials::Check(*claims, sp_.GetUserRepository());
    if (!id) co_return Fail(std::move(id.error()));
    ctx.user = std::move(*claims);
    ctx.userID = *id;
    co_return Status{};
}

std::unique_ptr<App> Init(const interfaces::ServiceProvider& sp) {
    auto app = std::make_unique<App>(sp, sp.GetEnvService().GetPublicDir());
    app->Routes().Add("GET", std::string(kDocsRoute), DocsHandler(sp));
    app->Routes().Add("GET", "/metrics", MetricsHandler(sp));
    return app;
}

}  // namespace quorvalent::server
