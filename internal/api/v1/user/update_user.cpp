#include "internal/api/v1/user/name_taken.h"
#include "internal/api/v1/user/user.h"
#include "internal/core/telemetry.h"
#include "internal/dto/common.h"
#include "internal/dto/user.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/user.h"
#include "internal/server/bind.h"
#include "internal/server/credentials.h"
#include "internal/server/guess_limit.h"

namespace quorvalent::api::v1::user {

server::Handler UpdateUserHandler(const interfaces::ServiceProvider& sp) {
    auto proxies = server::TrustedProxies::Parse(sp.GetEnvService().GetTrustedProxies());
    // The login's table: a wrong current password is one more guess at the account.
    auto guesses = server::PasswordGuesses(&sp);
    return [&sp, proxies = std::move(proxies), guesses](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::UpdateUserRequest body;
        if (auto st = server::Bind(ctx.req, body); !st) co_return st;

        std::string newName = body.Username ? std::string(helpers::TrimSpace(*body.Username)) : std::string();
        // Blanks only still count as a new (empty) password; only an absent one means "unchanged".
        if (newName.empty() && !body.Password) co_return HttpFail(400);
        if (!body.CurrentPassword || body.CurrentPassword->empty()) {
            ctx.Json(server::CreateValidateErrorResponse({{"UpdateUserRequest.CurrentPassword", "required", ""}}), 400);
            co_return Fail(Error::Answered());
        }
        if (!ctx.userID) co_return Fail(Error::Plain("the request has no checked token"));

        const auto& users = sp.GetUserRepository();
        auto user = co_await users.GetByID(*ctx.userID);
        // Gone since the token check last read it: the token check's own answer for that.
        if (!user) {
            if (user.error().Is(Error::Kind::NotFound)) co_return HttpFail(403, server::credentials::kRevoked);
            co_return Fail(std::move(user.error()));
        }

        // Checked as the login checks it: exactly as sent, and refused at once to a guesser.
        const auto& auth = sp.GetAuthService();
        auto attempt = guesses->Try(user->Username, server::ClientAddress(ctx.req, proxies));
        if (!attempt) {
            telemetry::Add(telemetry::Counter::LoginsLimited);
            co_return Fail(server::TooManyGuesses(attempt.error()));
        }
        if (!co_await auth.IsCorrectPassword(*body.CurrentPassword, user->Password)) {
            attempt->Failed();
            telemetry::Add(telemetry::Counter::LoginsRefused);
            co_return HttpFail(403);
        }
        attempt->Succeeded();

        std::string newHash;
        if (body.Password) {
            auto hash = co_await auth.GeneratePasswordHash(std::string(helpers::TrimSpace(*body.Password)));
            if (!hash) co_return Fail(std::move(hash.error()));
            newHash = std::move(*hash);
        }
        auto req = mappers::ConvertToUpdateUserRequestModel(user->ID, newName, newHash);
        auto st = co_await users.Update(req);
        // Whatever the outcome, the version may have moved: let every thread read it again.
        server::credentials::Forget();
        if (!st) co_return Fail(NameTaken(std::move(st.error())));
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::user
