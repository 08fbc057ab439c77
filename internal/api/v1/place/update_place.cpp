#include "internal/api/v1/answer.h"
#include "internal/api/v1/place/place.h"
#include "internal/dto/place.h"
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
        const models::UpdatePlaceRequest record{.ID = id, .Title = body.Title, .ParentID = body.ParentID};
        // An id without a place is NotFound, answered like a read of it.
        if (auto st = co_await places.Update(record, nullptr); !st) co_return st;
        co_return co_await AnswerRow(ctx, places, id, &mappers::ConvertToPlaceResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::place
