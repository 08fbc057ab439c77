#include "internal/api/v1/notification/notification.h"

#include "internal/dto/thing_notification.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/thing_notification.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::notification {

// The thing is not looked up first: the database's keys refuse a missing thing and a second
// reminder, and those two refusals are the client's fault.
server::Handler AddThingNotificationHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::AddThingNotificationRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        auto record = mappers::ConvertToAddThingNotificationRequestModel(body);
        if (!record) co_return HttpFail(400, record.error().message);

        const auto& repo = sp.GetThingNotificationRepository();
        if (auto st = co_await repo.Add(*record, nullptr); !st) {
            if (st.error().IsForeignKeyViolation() || st.error().IsUniqueViolation())
                co_return HttpFail(400);
            co_return st;
        }
        // The reminder is stored; a failed read-back is still an internal error.
        auto reminder = co_await repo.Get(body.ThingID);
        if (!reminder) co_return Fail(reminder.error());
        helpers::ApplyLocation(ctx, *reminder);
        ctx.Json(mappers::ConvertToThingNotificationResponseDTO(*reminder));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::notification
