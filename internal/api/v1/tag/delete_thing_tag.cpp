#include "internal/api/v1/tag/tag.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::api::v1::tag {

// Both ends must exist; a pair without a link is answered like a removed one.
server::Handler DeleteThingTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t tagID = ctx.IntParam("tagId");
        const std::int64_t thingID = ctx.IntParam("thingId");

        if (auto tag = co_await sp.GetTagRepository().Get(tagID); !tag) co_return Fail(MissingIsInvalid(tag.error()));
        if (auto thing = co_await sp.GetThingRepository().Get(thingID); !thing)
            co_return Fail(MissingIsInvalid(thing.error()));

        const models::DeleteThingTagRequest link{.ThingID = thingID, .TagID = tagID};
        if (auto st = co_await sp.GetThingTagRepository().Delete(link, nullptr); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::tag
