#include <vector>

#include "internal/api/v1/place/place.h"
#include "internal/api/v1/thing/remove.h"
#include "internal/dto/common.h"
#include "internal/interfaces/repositories.h"

namespace quorvalent::api::v1::place {

// Removes a place without nested places, the things lying in it and everything attached to
// them (the same removal as a thing's, thing/remove.h). Every read comes first, outside the
// transaction, so the transaction never waits for a second connection; the rows go in one
// transaction, and the image files only once it has committed, so a failed request leaves both
// the rows and the files as they were. A transaction that is dropped uncommitted is rolled back.
//
// Each table's rows go in one statement over the ids read (a place of 10,000 things was 60,000
// statements one by one). Only the rows read are removed, so a thing, image or nested place that
// another request adds meanwhile still refers to the place, and the place's own delete then fails
// and takes nothing with it.
server::Handler DeletePlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("placeId");
        const auto& places = sp.GetPlaceRepository();
        const auto& placeImages = sp.GetPlaceImageRepository();

        if (auto place = co_await places.Get(id); !place) co_return Fail(MissingIsInvalid(place.error()));
        auto nested = co_await places.GetNestedPlaces(id);
        if (!nested) co_return Fail(nested.error());
        if (!nested->empty()) co_return HttpFail(400);
        // The place has no nested place, so its subtree's images are its own.
        auto ownImages = co_await placeImages.GetByPlaceID(id);
        if (!ownImages) co_return Fail(ownImages.error());
        auto held = co_await sp.GetThingRepository().GetByPlaceID(id);
        if (!held) co_return Fail(held.error());
        std::vector<std::int64_t> thingIDs;
        thingIDs.reserve(held->size());
        for (const auto& thing : *held) thingIDs.push_back(thing.ID);
        auto heldImages = co_await thing::ThingImages(sp, thingIDs);
        if (!heldImages) co_return Fail(heldImages.error());
        std::vector<std::int64_t> ownImageIDs;
        ownImageIDs.reserve(ownImages->size());
        for (const auto& image : *ownImages) ownImageIDs.push_back(image.ID);

        auto tx = co_await places.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (!ownImageIDs.empty())
            if (auto st = co_await placeImages.DeleteByIDs(ownImageIDs, tx->get()); !st) co_return st;
        if (auto st = co_await thing::RemoveThings(sp, thingIDs, *heldImages, tx->get()); !st) co_return st;
        if (auto st = co_await places.Delete(id, tx->get()); !st) co_return st;
        if (auto st = co_await places.CommitTx(tx->get()); !st) co_return st;

        if (auto st = thing::RemoveImageFiles(sp, *ownImages); !st) co_return st;
        if (auto st = thing::RemoveImageFiles(sp, *heldImages); !st) co_return st;
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
