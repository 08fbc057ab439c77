#include "internal/api/v1/answer.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/thing.h"

namespace quorvalent::api::v1::thing {

server::Handler GetThingHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("thingId");
        co_return co_await AnswerRow(ctx, sp.GetThingRepository(), id, &mappers::ConvertToThingResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::thing
