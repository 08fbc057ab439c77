#include "internal/api/v1/place/parent.h"
#include "internal/api/v1/place/place.h"
#include "internal/dto/place.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::place {

server::Handler AddPlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::AddPlaceRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& places = sp.GetPlaceRepository();
        const models::AddPlaceRequest record{body.Title, body.ParentID};
        auto id = co_await places.Add(record, nullptr);
        if (!id) co_return Fail(ParentRefusal(id.error()));
        // The place was just written; not finding it is an internal fault, "no row" included.
        auto place = co_await places.Get(*id);
        if (!place) co_return Fail(place.error());
        helpers::ApplyLocation(ctx, *place);
        ctx.Json(mappers::ConvertToPlaceResponseDTO(std::move(*place)));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
