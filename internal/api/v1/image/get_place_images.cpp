#include <algorithm>

#include "internal/api/v1/image/image.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/image.h"

namespace quorvalent::api::v1::image {

server::Handler GetPlaceImagesHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("id");
        // The place and its whole subtree, then the things kept anywhere in it; newest first
        // over both (a stable sort keeps ties deterministic: place images first).
        auto images = co_await sp.GetPlaceImageRepository().GetByPlaceID(id);
        if (!images) co_return Fail(images.error());
        auto thingImages = co_await sp.GetThingImageRepository().GetByPlaceID(id);
        if (!thingImages) co_return Fail(thingImages.error());
        images->insert(images->end(), std::make_move_iterator(thingImages->begin()),
                       std::make_move_iterator(thingImages->end()));
        std::stable_sort(images->begin(), images->end(), [](const models::Image& a, const models::Image& b) {
            return a.CreatedAt.tp > b.CreatedAt.tp;
        });
        helpers::ApplyLocation(ctx, *images);
        ctx.Json(mappers::ConvertToImagesResponseDTO(*images));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::image
