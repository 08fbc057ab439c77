#include <vector>

#include "internal/api/v1/thing/remove.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"

namespace quorvalent::api::v1::thing {

// Removes the thing with everything attached to it in one transaction (remove.h), and its image
// files only once that has committed. A missing thing is the client's mistake: 400 {}.
server::Handler DeleteThingHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::vector<std::int64_t> ids{ctx.IntParam("thingId")};
        const auto& things = sp.GetThingRepository();
        if (auto thing = co_await things.Get(ids.front()); !thing) co_return Fail(MissingIsInvalid(thing.error()));
        auto images = co_await ThingImages(sp, ids);
        if (!images) co_return Fail(images.error());

        auto tx = co_await things.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (auto st = co_await RemoveThings(sp, ids, *images, tx->get()); !st) co_return st;
        if (auto st = co_await things.CommitTx(tx->get()); !st) co_return st;

        if (auto st = RemoveImageFiles(sp, *images); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::thing
