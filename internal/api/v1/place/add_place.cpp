#include "internal/api/v1/answer.h"
#include "internal/api/v1/place/place.h"
#include "internal/dto/place.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::place {

server::Handler AddPlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::AddPlaceRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& places = sp.GetPlaceRepository();
        const models::AddPlaceRequest record{.Title = body.Title, .ParentID = body.ParentID};
        auto id = co_await places.Add(record, nullptr);
        if (!id) co_return Fail(id.error());
        co_return co_await AnswerRow(ctx, places, *id, &mappers::ConvertToPlaceResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::place
