#include "internal/api/v1/user/name_taken.h"
#include "internal/api/v1/user/user.h"
#include "internal/dto/common.h"
#include "internal/dto/user.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::user {

server::Handler AddUserHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::AddUserRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;

        // Stored without surrounding blanks; the login compares exactly what it is sent.
        auto hash = co_await sp.GetAuthService().GeneratePasswordHash(std::string(helpers::TrimSpace(body.Password)));
        if (!hash) co_return Fail(std::move(hash.error()));
        auto id = co_await sp.GetUserRepository().Add(std::string(helpers::TrimSpace(body.Username)), *hash);
        if (!id) co_return Fail(NameTaken(std::move(id.error())));
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::user
