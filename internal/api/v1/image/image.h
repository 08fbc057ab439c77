#pragma once
// Request functions of the images API: uploads for a place or a thing, the two lists and the
// two deletions.
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::api::v1::image {

server::Handler AddImageHandler(const interfaces::ServiceProvider& sp);
server::Handler GetPlaceImagesHandler(const interfaces::ServiceProvider& sp);
server::Handler GetThingImagesHandler(const interfaces::ServiceProvider& sp);
server::Handler DeletePlaceImageHandler(const interfaces::ServiceProvider& sp);
server::Handler DeleteThingImageHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::image
