#include <string>
#include <vector>

#include "internal/api/v1/place/place.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"

namespace quorvalent::api::v1::place {

// Removes a place without nested places, the things lying in it and everything attached to
// them. Every read comes first, outside the transaction, so the transaction never waits for a
// second connection; the rows go in one transaction, and the image files only once it has
// committed, so a failed request leaves both the rows and the files as they were. A
// transaction that is dropped uncommitted is rolled back.
server::Handler DeletePlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("placeId");
        const auto& places = sp.GetPlaceRepository();
        const auto& placeImages = sp.GetPlaceImageRepository();
        const auto& thingImages = sp.GetThingImageRepository();
        const auto& things = sp.GetThingRepository();

        auto place = co_await places.Get(id);
        if (!place) co_return place.error().IsNoRows() ? HttpFail(400) : Fail(place.error());
        auto nested = co_await places.GetNestedPlaces(id);
        if (!nested) co_return Fail(nested.error());
        if (!nested->empty()) co_return HttpFail(400);
        // The place has no nested place, so its subtree's images are its own.
        auto ownImages = co_await placeImages.GetByPlaceID(id);
        if (!ownImages) co_return Fail(ownImages.error());
        auto held = co_await things.GetByPlaceID(id);
        if (!held) co_return Fail(held.error());
        std::vector<models::Image> heldImages;
        for (const auto& thing : *held) {
            auto images = co_await thingImages.GetByThingID(thing.ID);
            if (!images) co_return Fail(images.error());
            heldImages.insert(heldImages.end(), images->begin(), images->end());
        }

        auto tx = co_await places.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        std::vector<std::string> files;
        files.reserve(ownImages->size() + heldImages.size());
        for (const auto& image : *ownImages) {
            files.push_back(image.Image);
            if (auto st = co_await placeImages.Delete(image.ID, tx->get()); !st) co_return st;
        }
        for (const auto& image : heldImages) {
            files.push_back(image.Image);
            if (auto st = co_await thingImages.Delete(image.ID, tx->get()); !st) co_return st;
        }
        for (const auto& thing : *held) {
            if (auto st = co_await sp.GetPlaceThingRepository().DeleteThing(thing.ID, tx->get()); !st) co_return st;
            if (auto st = co_await sp.GetThingTagRepository().DeleteByThingID(thing.ID, tx->get()); !st) co_return st;
            if (auto st = co_await sp.GetThingNotificationRepository().Delete(thing.ID, tx->get()); !st) co_return st;
            if (auto st = co_await sp.GetThingNotificationMailRepository().Delete(thing.ID, tx->get()); !st)
                co_return st;
            if (auto st = co_await things.Delete(thing.ID, tx->get()); !st) co_return st;
        }
        if (auto st = co_await places.Delete(id, tx->get()); !st) co_return st;
        if (auto st = co_await places.CommitTx(tx->get()); !st) co_return st;

        const auto& store = sp.GetFileRepository();
        for (const auto& file : files)
            if (auto st = store.Delete(file); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
