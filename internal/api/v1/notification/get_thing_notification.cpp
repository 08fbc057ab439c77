#include "internal/api/v1/answer.h"
#include "internal/api/v1/notification/notification.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/thing_notification.h"

namespace quorvalent::api::v1::notification {

server::Handler GetThingNotificationHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t thingID = ctx.IntParam("thingId");
        co_return co_await AnswerRow(ctx, sp.GetThingNotificationRepository(), thingID,
                                     &mappers::ConvertToThingNotificationResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::notification
