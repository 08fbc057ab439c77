#include "internal/api/v1/auth/auth.h"
#include "internal/core/log.h"
#include "internal/core/telemetry.h"
#include "internal/dto/user.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/bind.h"
#include "internal/server/guess_limit.h"

namespace quorvalent::api::v1::auth {

namespace {
// A cost-10 bcrypt hash of a random text that no account uses. An unknown user name is checked
// against it so that the answer takes as long as a wrong password and does not tell which names
// exist; its result is never used.
constexpr const char* kDummyHash = "$2a$10$1bomQ/uTNLVgklGy7Rl.SupuhBeTCHI2.n.N8OGAXYiz3HeUaWgpy";
}  // namespace

server::Handler LoginHandler(const interfaces::ServiceProvider& sp) {
    std::vector<std::string> invalid;
    auto proxies = server::TrustedProxies::Parse(sp.GetEnvService().GetTrustedProxies(), &invalid);
    for (const auto& entry : invalid)
        LogLine("TRUSTED_PROXIES: \"" + entry + "\" is neither an address nor a network; it is ignored");
    // One table for every worker thread, shared with the change of name or password.
    auto guesses = server::PasswordGuesses(&sp);
    return [&sp, proxies = std::move(proxies), guesses](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::LoginRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        // A client that has been guessing is refused before any password is checked.
        auto attempt = guesses->Try(body.Username, server::ClientAddress(ctx.req, proxies));
        if (!attempt) {
            telemetry::Add(telemetry::Counter::LoginsLimited);
            co_return Fail(server::TooManyGuesses(attempt.error()));
        }

        const auto& auth = sp.GetAuthService();
        auto user = co_await sp.GetUserRepository().Get(body.Username);
        if (!user) {
            if (!user.error().Is(Error::Kind::NotFound)) co_return Fail(std::move(user.error()));
            co_await auth.IsCorrectPassword(body.Password, kDummyHash);
            attempt->Failed();
            telemetry::Add(telemetry::Counter::LoginsRefused);
            co_return HttpFail(403);
        }
        if (!co_await auth.IsCorrectPassword(body.Password, user->Password)) {
            attempt->Failed();
            telemetry::Add(telemetry::Counter::LoginsRefused);
            co_return HttpFail(403);
        }
        attempt->Succeeded();

        auto token = auth.GenerateToken(*user);
        if (!token) co_return Fail(std::move(token.error()));
        ctx.Json(dto::LoginResponse{std::move(*token)});
        ctx.res.secret = true;
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::auth
