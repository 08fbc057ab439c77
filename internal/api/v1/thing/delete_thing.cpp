#include <string>
#include <vector>

#include "internal/api/v1/thing/thing.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"

namespace quorvalent::api::v1::thing {

// Removes the thing with its place link, images, tag links, reminder and the record of its reminder
// mail in one transaction (the record after the reminder: see the reminder mail repository), and
// the image files only once it has committed. The image list is read before the transaction
// begins: a read waits for a pool connection of its own, and an open transaction holding one
// while it waits could starve the pool.
server::Handler DeleteThingHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("thingId");
        const auto& things = sp.GetThingRepository();
        const auto& thingImages = sp.GetThingImageRepository();

        auto thing = co_await things.Get(id);
        if (!thing) co_return thing.error().IsNoRows() ? HttpFail(400) : Fail(thing.error());
        auto images = co_await thingImages.GetByThingID(id);
        if (!images) co_return Fail(images.error());

        auto tx = co_await things.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (auto st = co_await sp.GetPlaceThingRepository().DeleteThing(id, tx->get()); !st) co_return st;
        std::vector<std::string> files;
        files.reserve(images->size());
        for (const auto& image : *images) {
            files.push_back(image.Image);
            if (auto st = co_await thingImages.Delete(image.ID, tx->get()); !st) co_return st;
        }
        if (auto st = co_await sp.GetThingTagRepository().DeleteByThingID(id, tx->get()); !st) co_return st;
        if (auto st = co_await sp.GetThingNotificationRepository().Delete(id, tx->get()); !st) co_return st;
        if (auto st = co_await sp.GetThingNotificationMailRepository().Delete(id, tx->get()); !st) co_return st;
        if (auto st = co_await things.Delete(id, tx->get()); !st) co_return st;
        if (auto st = co_await things.CommitTx(tx->get()); !st) co_return st;

        const auto& store = sp.GetFileRepository();
        for (const auto& file : files)
            if (auto st = store.Delete(file); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::thing
