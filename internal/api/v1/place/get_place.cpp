#include "internal/api/v1/answer.h"
#include "internal/api/v1/place/place.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

server::Handler GetPlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("placeId");
        co_return co_await AnswerRow(ctx, sp.GetPlaceRepository(), id, &mappers::ConvertToPlaceResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::place
