#include "internal/api/v1/answer.h"
#include "internal/api/v1/notification/notification.h"
#include "internal/dto/thing_notification.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/thing_notification.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::notification {

// The reminder is looked up before its new date is parsed, so a thing without a reminder is
// answered 400 {} whatever the date text says.
server::Handler UpdateThingNotificationHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t thingID = ctx.IntParam("thingId");
        dto::UpdateThingNotificationRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;

        const auto& repo = sp.GetThingNotificationRepository();
        if (auto existing = co_await repo.Get(thingID); !existing) co_return Fail(MissingIsInvalid(existing.error()));
        auto record = mappers::ConvertToUpdateThingNotificationRequestModel(thingID, body);
        if (!record) co_return HttpFail(400, record.error().message);
        if (auto st = co_await repo.Update(*record, nullptr); !st) co_return st;

        co_return co_await AnswerRow(ctx, repo, thingID, &mappers::ConvertToThingNotificationResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::notification
