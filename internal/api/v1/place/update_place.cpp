#include "internal/api/v1/place/parent.h"
#include "internal/api/v1/place/place.h"
#include "internal/dto/place.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::place {

// Title and parent are both written: a body without "parent_id" makes the place a top-level one.
server::Handler UpdatePlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("placeId");
        dto::UpdatePlaceRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& places = sp.GetPlaceRepository();
        const models::UpdatePlaceRequest record{id, body.Title, body.ParentID};
        auto updated = co_await places.Update(record, nullptr);
        if (!updated) co_return Fail(ParentRefusal(updated.error()));
        // An id without a place changed nothing; its read then fails with "no row", answered as 500.
        auto place = co_await places.Get(id);
        if (!place) co_return Fail(place.error());
        helpers::ApplyLocation(ctx, *place);
        ctx.Json(mappers::ConvertToPlaceResponseDTO(std::move(*place)));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
