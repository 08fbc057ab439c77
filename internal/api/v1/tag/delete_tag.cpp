#include "internal/api/v1/tag/tag.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::api::v1::tag {

// Takes the tag off every thing and deletes it in one transaction. On any failed step the
// transaction is dropped uncommitted, which rolls it back: the tag and its links stay.
server::Handler DeleteTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("tagId");
        const auto& tags = sp.GetTagRepository();
        const auto& links = sp.GetThingTagRepository();
        if (auto tag = co_await tags.Get(id); !tag) co_return Fail(MissingIsInvalid(tag.error()));

        auto tx = co_await tags.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (auto st = co_await links.DeleteByTagID(id, tx->get()); !st) co_return st;
        if (auto st = co_await tags.Delete(id, tx->get()); !st) co_return st;
        if (auto st = co_await tags.CommitTx(tx->get()); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::tag
