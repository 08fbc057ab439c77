#include "internal/api/v1/thing/remove.h"

#include "internal/interfaces/repositories.h"

namespace quorvalent::api::v1::thing {

boost::asio::awaitable<Result<std::vector<models::Image>>> ThingImages(const interfaces::ServiceProvider& sp,
                                                                     const std::vector<std::int64_t>& thingIDs) {
    std::vector<models::Image> all;
    for (const std::int64_t id : thingIDs) {
        auto images = co_await sp.GetThingImageRepository().GetByThingID(id);
        if (!images) co_return Fail(std::move(images.error()));
        all.insert(all.end(), images->begin(), images->end());
    }
    co_return all;
}

boost::asio::awaitable<Status> RemoveThings(const interfaces::ServiceProvider& sp,
                                            const std::vector<std::int64_t>& thingIDs,
                                            const std::vector<models::Image>& images, interfaces::Tx* tx) {
    for (const auto& image : images)
        if (auto st = co_await sp.GetThingImageRepository().Delete(image.ID, tx); !st) co_return st;
    for (const std::int64_t id : thingIDs) {
        if (auto st = co_await sp.GetPlaceThingRepository().DeleteThing(id, tx); !st) co_return st;
        if (auto st = co_await sp.GetThingTagRepository().DeleteByThingID(id, tx); !st) co_return st;
        if (auto st = co_await sp.GetThingNotificationRepository().Delete(id, tx); !st) co_return st;
        if (auto st = co_await sp.GetThingNotificationMailRepository().Delete(id, tx); !st) co_return st;
        if (auto st = co_await sp.GetThingRepository().Delete(id, tx); !st) co_return st;
    }
    co_return Status{};
}

Status RemoveImageFiles(const interfaces::ServiceProvider& sp, const std::vector<models::Image>& images) {
    for (const auto& image : images)
        if (auto st = sp.GetFileRepository().Delete(image.Image); !st) return st;
    return {};
}

}  // namespace quorvalent::api::v1::thing
