#include "internal/api/v1/place/place.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

// The parent itself is not looked up: an unknown id simply has no children.
server::Handler GetNestedPlacesHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t parentID = ctx.IntParam("parentPlaceId");
        auto places = co_await sp.GetPlaceRepository().GetNestedPlaces(parentID);
        if (!places) co_return Fail(places.error());
        helpers::ApplyLocation(ctx, *places);
        ctx.Json(mappers::ConvertToPlacesResponseDTO(std::move(*places)));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
