#include "internal/api/v1/place/place.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

// What a list of places shows beside each place, without reading the things themselves: the
// things of every place of the subtree, directly and in all, and the things per tag.
server::Handler GetPlaceCountsHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("placeId");
        const auto& places = sp.GetPlaceRepository();
        auto counts = co_await places.GetThingCounts(id);
        if (!counts) co_return Fail(counts.error());
        if (counts->empty()) co_return Fail(Error::Kind::NotFound);  // no such place
        std::vector<std::int64_t> ids;
        ids.reserve(counts->size());
        for (const auto& c : *counts) ids.push_back(c.PlaceID);
        auto tags = co_await places.GetTagCounts(ids);
        if (!tags) co_return Fail(tags.error());
        ctx.Json(mappers::ConvertToPlaceCountsResponseDTO(*counts, *tags));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
