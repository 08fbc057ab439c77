#include "internal/api/v1/thing/remove.h"

#include "internal/interfaces/repositories.h"

namespace quorvalent::api::v1::thing {

boost::asio::awaitable<Result<std::vector<models::Image>>> ThingImages(const interfaces::ServiceProvider& sp,
                                                                       const std::vector<std::int64_t>& thingIDs) {
    if (thingIDs.empty()) co_return std::vector<models::Image>{};
    co_return co_await sp.GetThingImageRepository().GetByThingIDs(thingIDs);
}

// Each table's rows in one statement over all the ids, however many things go.
boost::asio::awaitable<Status> RemoveThings(const interfaces::ServiceProvider& sp,
                                            const std::vector<std::int64_t>& thingIDs,
                                            const std::vector<models::Image>& images, interfaces::Tx* tx) {
    if (!images.empty()) {
        std::vector<std::int64_t> imageIDs;
        imageIDs.reserve(images.size());
        for (const auto& image : images) imageIDs.push_back(image.ID);
        if (auto st = co_await sp.GetThingImageRepository().DeleteByIDs(imageIDs, tx); !st) co_return st;
    }
    if (thingIDs.empty()) co_return Status{};
    if (auto st = co_await sp.GetPlaceThingRepository().DeleteThings(thingIDs, tx); !st) co_return st;
    if (auto st = co_await sp.GetThingTagRepository().DeleteByThingIDs(thingIDs, tx); !st) co_return st;
    if (auto st = co_await sp.GetThingNotificationRepository().DeleteByThingIDs(thingIDs, tx); !st) co_return st;
    if (auto st = co_await sp.GetThingNotificationMailRepository().DeleteByThingIDs(thingIDs, tx); !st) co_return st;
    co_return co_await sp.GetThingRepository().DeleteByIDs(thingIDs, tx);
}

Status RemoveImageFiles(const interfaces::ServiceProvider& sp, const std::vector<models::Image>& images) {
    for (const auto& image : images)
        if (auto st = sp.GetFileRepository().Delete(image.Image); !st) return st;
    return {};
}

}  // namespace quorvalent::api::v1::thing
