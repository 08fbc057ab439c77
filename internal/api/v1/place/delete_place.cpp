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
//
// Each table's rows go in one statement over the ids read (a place of 10,000 things was 60,000
// statements one by one), in the order in which one thing's rows go: images, place link, tags,
// reminder, reminder mail, thing, and the place last. Only the rows read are removed, so a
// thing, image or nested place that another request adds meanwhile still refers to the place,
// and the place's own delete then fails and takes nothing with it.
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
        std::vector<std::int64_t> thingIDs;
        thingIDs.reserve(held->size());
        for (const auto& thing : *held) thingIDs.push_back(thing.ID);
        std::vector<models::Image> heldImages;
        if (!thingIDs.empty()) {
            auto images = co_await thingImages.GetByThingIDs(thingIDs);
            if (!images) co_return Fail(images.error());
            heldImages = std::move(*images);
        }

        std::vector<std::string> files;
        std::vector<std::int64_t> placeImageIDs, thingImageIDs;
        files.reserve(ownImages->size() + heldImages.size());
        for (const auto& image : *ownImages) {
            files.push_back(image.Image);
            placeImageIDs.push_back(image.ID);
        }
        for (const auto& image : heldImages) {
            files.push_back(image.Image);
            thingImageIDs.push_back(image.ID);
        }

        auto tx = co_await places.BeginTx(services::db::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (!placeImageIDs.empty())
            if (auto st = co_await placeImages.DeleteByIDs(placeImageIDs, tx->get()); !st) co_return st;
        if (!thingImageIDs.empty())
            if (auto st = co_await thingImages.DeleteByIDs(thingImageIDs, tx->get()); !st) co_return st;
        if (!thingIDs.empty()) {
            if (auto st = co_await sp.GetPlaceThingRepository().DeleteThings(thingIDs, tx->get()); !st) co_return st;
            if (auto st = co_await sp.GetThingTagRepository().DeleteByThingIDs(thingIDs, tx->get()); !st) co_return st;
            if (auto st = co_await sp.GetThingNotificationRepository().DeleteByThingIDs(thingIDs, tx->get()); !st)
                co_return st;
            if (auto st = co_await sp.GetThingNotificationMailRepository().DeleteByThingIDs(thingIDs, tx->get()); !st)
                co_return st;
            if (auto st = co_await things.DeleteByIDs(thingIDs, tx->get()); !st) co_return st;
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
