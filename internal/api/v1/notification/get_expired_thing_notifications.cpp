#include "internal/api/v1/notification/notification.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/thing_notification.h"

namespace quorvalent::api::v1::notification {

// Every reminder dated before now, in the repository's order: the latest date first.
server::Handler GetExpiredThingNotificationsHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        auto list = co_await sp.GetThingNotificationRepository().GetExpired();
        if (!list) co_return Fail(list.error());
        helpers::ApplyLocation(ctx, *list);
        ctx.Json(mappers::ConvertToThingNotificationsExtResponseDTO(*list));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::notification
