#include "internal/api/v1/answer.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/dto/tag.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::tag {

server::Handler AddTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::AddTagRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& repo = sp.GetTagRepository();
        const models::AddTagRequest record{.Title = body.Title, .Style = body.Style};
        auto id = co_await repo.Add(record, nullptr);
        if (!id) co_return Fail(id.error());
        // Read back for the database's times.
        co_return co_await AnswerRow(ctx, repo, *id, &mappers::ConvertToTagResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::tag
