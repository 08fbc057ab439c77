#pragma once
// The two image deletions are the same steps on the repository of their kind.
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/http.h"

namespace quorvalent::api::v1::image {

// `repository` is the container's getter of the kind's repository, asked on every request.
template <class Repository>
server::Handler DeleteImageHandler(const interfaces::ServiceProvider& sp,
                                   const Repository& (interfaces::ServiceProvider::*repository)() const) {
    return [&sp, repository](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("id");
        const auto& repo = (sp.*repository)();
        auto image = co_await repo.Get(id);
        if (!image) co_return Fail(MissingIsInvalid(image.error()));
        // Row first, file last: a file that cannot be removed leaves only clutter on disk, never
        // a row that points at nothing.
        if (auto st = co_await repo.Delete(id, nullptr); !st) co_return st;
        if (auto st = sp.GetFileRepository().Delete(image->Image); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::image
