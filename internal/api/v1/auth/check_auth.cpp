#include "internal/api/v1/auth/auth.h"
#include "internal/dto/user.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/credentials.h"

namespace quorvalent::api::v1::auth {

server::Handler CheckAuthHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        // The token check names the account by its id; only a route outside it would lack one.
        if (!ctx.userID) co_return Fail(Error::Plain("the request has no checked token"));

        // Gone since the token check last read it (within the cache's lifetime): the token
        // check's own answer for an account that does not exist.
        auto user = co_await sp.GetUserRepository().GetByID(*ctx.userID);
        if (!user) {
            if (user.error().Is(Error::Kind::NotFound)) co_return HttpFail(403, server::credentials::kRevoked);
            co_return Fail(std::move(user.error()));
        }
        ctx.Json(dto::UserResponse{std::move(user->Username)});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::auth
