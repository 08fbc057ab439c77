#include "internal/api/v1/thing/thing.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/thing.h"

namespace quorvalent::api::v1::thing {

server::Handler GetThingHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("thingId");
        auto thing = co_await sp.GetThingRepository().Get(id);
        if (!thing) co_return thing.error().IsNoRows() ? HttpFail(404) : Fail(thing.error());
        helpers::ApplyLocation(ctx, *thing);
        ctx.Json(mappers::ConvertToThingResponseDTO(std::move(*thing)));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::thing
