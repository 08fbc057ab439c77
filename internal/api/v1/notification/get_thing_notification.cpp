#include "internal/api/v1/notification/notification.h"

#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/thing_notification.h"

namespace quorvalent::api::v1::notification {

server::Handler GetThingNotificationHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t thingID = ctx.IntParam("thingId");
        auto reminder = co_await sp.GetThingNotificationRepository().Get(thingID);
        if (!reminder) co_return reminder.error().IsNoRows() ? HttpFail(404) : Fail(reminder.error());
        helpers::ApplyLocation(ctx, *reminder);
        ctx.Json(mappers::ConvertToThingNotificationResponseDTO(*reminder));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::notification
