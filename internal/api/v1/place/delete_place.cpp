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

        auto tx = co_await places.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        for (const auto& image : *ownImages)
            if (auto st = co_await placeImages.Delete(image.ID, tx->get()); !st) co_return st;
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
