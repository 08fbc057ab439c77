#include "internal/api/v1/thing/thing.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/thing.h"

namespace quorvalent::api::v1::thing {

// The place is not looked up: an unknown id has no things. The subtree's ids are read once and
// serve both the things and their tags.
server::Handler GetPlaceThingsHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t placeID = ctx.IntParam("placeId");
        auto ids = co_await sp.GetPlaceRepository().GetSubtreeIDs(placeID);
        if (!ids) co_return Fail(ids.error());
        std::vector<models::Thing> things;
        std::vector<models::ThingTag> tags;
        if (!ids->empty()) {
            auto read = co_await sp.GetThingRepository().GetByPlaceIDs(*ids);
            if (!read) co_return Fail(read.error());
            things = std::move(*read);
        }
        if (!things.empty()) {
            auto read = co_await sp.GetThingTagRepository().GetByPlaceIDs(*ids);
            if (!read) co_return Fail(read.error());
            tags = std::move(*read);
        }
        helpers::ApplyLocation(ctx, things);
        helpers::ApplyLocation(ctx, tags);
        ctx.Json(mappers::ConvertToThingsExtResponseDTO(std::move(things), std::move(tags)));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::thing
