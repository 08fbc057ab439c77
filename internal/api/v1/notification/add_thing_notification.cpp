#include "internal/api/v1/answer.h"
#include "internal/api/v1/notification/notification.h"
#include "internal/dto/thing_notification.h"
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
            const Error& e = st.error();
            if (e.Is(Error::Kind::BadReference) || e.Is(Error::Kind::Conflict)) co_return Fail(Error::Kind::Invalid);
            co_return st;
        }
        // The reminder is stored; a failed read-back is still an internal error.
        co_return co_await AnswerRow(ctx, repo, body.ThingID, &mappers::ConvertToThingNotificationResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::notification
