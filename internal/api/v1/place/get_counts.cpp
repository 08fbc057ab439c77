#include <boost/asio/experimental/awaitable_operators.hpp>

#include "internal/api/v1/place/place.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

using namespace boost::asio::experimental::awaitable_operators;

// The counts of every place at once, for a list of all places (one request where one per
// top-level place would be as many as there are rooms).
server::Handler GetCountsHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const auto& places = sp.GetPlaceRepository();
        // Both read whole tables: at once, on two connections, the wait is the longer one's.
        auto [counts, tags] = co_await (places.GetAllThingCounts() && places.GetAllTagCounts());
        if (!counts) co_return Fail(counts.error());
        if (!tags) co_return Fail(tags.error());
        ctx.Json(mappers::ConvertToCountsResponseDTO(*counts, *tags));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
