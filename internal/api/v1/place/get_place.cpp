#include "internal/api/v1/place/place.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

server::Handler GetPlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("placeId");
        auto place = co_await sp.GetPlaceRepository().Get(id);
        if (!place) co_return place.error().IsNoRows() ? HttpFail(404) : Fail(place.error());
        helpers::ApplyLocation(ctx, *place);
        ctx.Json(mappers::ConvertToPlaceResponseDTO(std::move(*place)));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
