#include "internal/api/v1/answer.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"

namespace quorvalent::api::v1::tag {

server::Handler GetTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("tagId");
        co_return co_await AnswerRow(ctx, sp.GetTagRepository(), id, &mappers::ConvertToTagResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::tag
