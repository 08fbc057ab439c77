#include "internal/api/v1/user/name_taken.h"
#include "internal/api/v1/user/user.h"

#include "internal/dto/common.h"
#include "internal/dto/user.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/user.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::user {

server::Handler UpdateUserHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::UpdateUserRequest body;
        if (auto st = server::Bind(ctx.req, body); !st) co_return st;

        const auto& auth = sp.GetAuthService();
        std::string newName = body.Username ? std::string(helpers::TrimSpace(*body.Username)) : std::string();
        std::string newHash;
        if (body.Password) {
            // Blanks only still count as a new (empty) password; only an absent one means "unchanged".
            auto hash = co_await auth.GeneratePasswordHash(std::string(helpers::TrimSpace(*body.Password)));
            if (!hash) co_return Fail(std::move(hash.error()));
            newHash = std::move(*hash);
        }
        if (newName.empty() && newHash.empty()) co_return HttpFail(400);

        const auto& claims = ctx.Claims();
        const auto* name = claims.if_contains("name");
        if (!name || !name->is_string()) co_return Fail(Error::Plain("token has no name claim"));
        const auto& users = sp.GetUserRepository();
        auto user = co_await users.Get(std::string(name->get_string()));
        // The token outlived its user's name: nothing to update.
        if (!user) co_return Fail(MissingIsInvalid(std::move(user.error())));

        auto req = mappers::ConvertToUpdateUserRequestModel(user->ID, newName, newHash);
        if (auto st = co_await users.Update(req); !st) co_return Fail(NameTaken(std::move(st.error())));
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::user
