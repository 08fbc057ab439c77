#include "internal/api/v1/tag/tag.h"

#include "internal/dto/tag.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::tag {

// The tag is not looked up before the update: for an unknown id the update changes nothing and
// the read-back's "no row" error is answered as an internal error.
server::Handler UpdateTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("tagId");
        dto::UpdateTagRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& repo = sp.GetTagRepository();
        const models::UpdateTagRequest record{id, body.Title, body.Style};  // named: see add_tag.cpp
        if (auto st = co_await repo.Update(record, nullptr); !st) co_return st;
        auto tag = co_await repo.Get(id);
        if (!tag) co_return Fail(tag.error());
        helpers::ApplyLocation(ctx, *tag);
        ctx.Json(mappers::ConvertToTagResponseDTO(*tag));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::tag
