#include "internal/api/v1/auth/auth.h"

#include "internal/dto/user.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::api::v1::auth {

server::Handler CheckAuthHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const auto& claims = ctx.Claims();
        const auto* name = claims.if_contains("name");
        // Only a holder of the signing key can make such a token: an internal fault, not bad input.
        if (!name || !name->is_string()) co_return Fail(Error::Plain("token has no name claim"));

        // A name changed or removed since the token was issued is no longer found.
        auto user = co_await sp.GetUserRepository().Get(std::string(name->get_string()));
        if (!user) co_return user.error().Is(Error::Kind::NotFound) ? HttpFail(403) : Fail(std::move(user.error()));
        ctx.Json(dto::UserResponse{std::move(user->Username)});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::auth
