#include "internal/api/v1/tag/tag.h"

#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"

namespace quorvalent::api::v1::tag {

server::Handler GetTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("tagId");
        auto tag = co_await sp.GetTagRepository().Get(id);
        if (!tag) co_return tag.error().IsNoRows() ? HttpFail(404) : Fail(tag.error());
        helpers::ApplyLocation(ctx, *tag);
        ctx.Json(mappers::ConvertToTagResponseDTO(*tag));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::tag
