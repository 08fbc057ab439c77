#include "internal/api/v1/tag/tag.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"

namespace quorvalent::api::v1::tag {

// The thing is not looked up: an unknown thing simply has no tags.
server::Handler GetThingTagsHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t thingID = ctx.IntParam("thingId");
        auto tags = co_await sp.GetTagRepository().GetByThingID(thingID);
        if (!tags) co_return Fail(tags.error());
        helpers::ApplyLocation(ctx, *tags);
        ctx.Json(mappers::ConvertToTagsResponseDTO(*tags));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::tag
