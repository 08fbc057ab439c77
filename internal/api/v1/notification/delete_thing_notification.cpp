#include "internal/api/v1/notification/notification.h"

#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::api::v1::notification {

server::Handler DeleteThingNotificationHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t thingID = ctx.IntParam("thingId");
        const auto& repo = sp.GetThingNotificationRepository();
        if (auto existing = co_await repo.Get(thingID); !existing)
            co_return existing.error().IsNoRows() ? HttpFail(400) : Fail(existing.error());
        if (auto st = co_await repo.Delete(thingID, nullptr); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::notification
