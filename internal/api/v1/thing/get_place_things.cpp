#include "internal/api/v1/thing/thing.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/thing.h"

namespace quorvalent::api::v1::thing {

// The place is not looked up: an unknown id has no things.
server::Handler GetPlaceThingsHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t placeID = ctx.IntParam("placeId");
        auto things = co_await sp.GetThingRepository().GetAllByPlaceID(placeID);
        if (!things) co_return Fail(things.error());
        auto tags = co_await sp.GetThingTagRepository().GetByPlaceID(placeID);
        if (!tags) co_return Fail(tags.error());
        helpers::ApplyLocation(ctx, *things);
        helpers::ApplyLocation(ctx, *tags);
        ctx.Json(mappers::ConvertToThingsExtResponseDTO(std::move(*things), *tags));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::thing
