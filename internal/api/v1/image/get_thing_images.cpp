#include "internal/api/v1/image/image.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/image.h"

namespace quorvalent::api::v1::image {

server::Handler GetThingImagesHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("id");
        // An unknown thing simply has no images: no lookup of the thing itself.
        auto images = co_await sp.GetThingImageRepository().GetByThingID(id);
        if (!images) co_return Fail(images.error());
        helpers::ApplyLocation(ctx, *images);
        ctx.Json(mappers::ConvertToImagesResponseDTO(*images));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::image
