#include "internal/api/v1/tag/tag.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"

namespace quorvalent::api::v1::tag {

server::Handler AddThingTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t tagID = ctx.IntParam("tagId");
        const std::int64_t thingID = ctx.IntParam("thingId");

        auto tag = co_await sp.GetTagRepository().Get(tagID);
        if (!tag) co_return Fail(MissingIsInvalid(tag.error()));
        if (auto thing = co_await sp.GetThingRepository().Get(thingID); !thing)
            co_return Fail(MissingIsInvalid(thing.error()));

        // The schema keeps one link per pair; a thing that carries the tag already is the
        // outcome the client asked for, so that refusal is success and no second link exists.
        const models::AddThingTagRequest link{.ThingID = thingID, .TagID = tagID};
        auto added = co_await sp.GetThingTagRepository().Add(link, nullptr);
        if (!added && !added.error().Is(Error::Kind::Conflict)) co_return added;

        helpers::ApplyLocation(ctx, *tag);
        ctx.Json(mappers::ConvertToTagResponseDTO(*tag));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::tag
