#include "internal/api/v1/notification/notification.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::api::v1::notification {

// The reminder goes together with the record of its mail, so that a reminder set anew is mailed
// anew: in one transaction, the record after the reminder (see the reminder mail repository).
server::Handler DeleteThingNotificationHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t thingID = ctx.IntParam("thingId");
        const auto& repo = sp.GetThingNotificationRepository();
        const auto& mails = sp.GetThingNotificationMailRepository();
        if (auto existing = co_await repo.Get(thingID); !existing) co_return Fail(MissingIsInvalid(existing.error()));
        auto tx = co_await mails.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (auto st = co_await repo.Delete(thingID, tx->get()); !st) co_return st;
        if (auto st = co_await mails.Delete(thingID, tx->get()); !st) co_return st;
        if (auto st = co_await mails.CommitTx(tx->get()); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::notification
