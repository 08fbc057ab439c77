#include "internal/api/v1/image/delete_image.h"
#include "internal/api/v1/image/image.h"

namespace quorvalent::api::v1::image {

server::Handler DeleteThingImageHandler(const interfaces::ServiceProvider& sp) {
    return DeleteImageHandler(sp, &interfaces::ServiceProvider::GetThingImageRepository);
}

}  // namespace quorvalent::api::v1::image
