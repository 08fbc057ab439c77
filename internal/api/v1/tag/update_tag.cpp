#include "internal/api/v1/answer.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/dto/tag.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::tag {

// The tag is not looked up before the update: an unknown id is NotFound, answered like a read of it.
server::Handler UpdateTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("tagId");
        dto::UpdateTagRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& repo = sp.GetTagRepository();
        const models::UpdateTagRequest record{.ID = id, .Title = body.Title, .Style = body.Style};
        if (auto st = co_await repo.Update(record, nullptr); !st) co_return st;
        co_return co_await AnswerRow(ctx, repo, id, &mappers::ConvertToTagResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::tag
