#include "internal/api/v1/routes.h"

#include "internal/api/v1/auth/auth.h"
#include "internal/api/v1/image/image.h"
#include "internal/api/v1/notification/notification.h"
#include "internal/api/v1/place/place.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/api/v1/user/user.h"
#include "internal/server/router.h"

namespace quorvalent::api::v1 {

namespace {
const RouteSpec kRoutes[] = {
    {"POST", "/api/v1/auth/login", "Log in user", &auth::LoginHandler},
    {"GET", "/api/v1/auth/check", "Check auth", &auth::CheckAuthHandler},
    {"GET", "/api/v1/places", "Get places list", &place::GetPlacesHandler},
    {"GET", "/api/v1/places/tree", "Get places tree", &place::GetPlaceTreeHandler},
    {"GET", "/api/v1/places/{placeId:int}", "Get one place", &place::GetPlaceHandler},
    {"GET", "/api/v1/places/{parentPlaceId:int}/nested", "Get nested places by parent ID", &place::GetNestedPlacesHandler},
    {"GET", "/api/v1/places/{placeId:int}/counts", "Get thing counts of a place subtree", &place::GetPlaceCountsHandler},
    {"POST", "/api/v1/places", "Add place", &place::AddPlaceHandler},
    {"PUT", "/api/v1/places/{placeId:int}", "Update place", &place::UpdatePlaceHandler},
    {"DELETE", "/api/v1/places/{placeId:int}", "Delete place", &place::DeletePlaceHandler},
    {"GET", "/api/v1/things/{thingId:int}", "Get one thing", &thing::GetThingHandler},
    {"GET", "/api/v1/things/search/{search:text}", "Search things", &thing::SearchThingHandler},
    {"GET", "/api/v1/things/place/{placeId:int}", "Get things by place ID", &thing::GetPlaceThingsHandler},
    {"POST", "/api/v1/things", "Add thing", &thing::AddThingHandler},
    {"PUT", "/api/v1/things/{thingId:int}", "Update thing", &thing::UpdateThingHandler},
    {"DELETE", "/api/v1/things/{thingId:int}", "Delete thing", &thing::DeleteThingHandler},
    {"GET", "/api/v1/images/place/{placeId:int}", "Get images by place ID (with child places)", &image::GetPlaceImagesHandler},
    {"GET", "/api/v1/images/thing/{thingId:int}", "Get images by thing ID", &image::GetThingImagesHandler},
    {"POST", "/api/v1/images", "Add images", &image::AddImageHandler},
    {"DELETE", "/api/v1/images/place/{imageId:int}", "Delete image", &image::DeletePlaceImageHandler},
    {"DELETE", "/api/v1/images/thing/{imageId:int}", "Delete image", &image::DeleteThingImageHandler},
    {"GET", "/api/v1/tags", "Get tags", &tag::GetTagsHandler},
    {"GET", "/api/v1/tags/{tagId:int}", "Get one tag", &tag::GetTagHandler},
    {"GET", "/api/v1/tags/thing/{thingId:int}", "Get thing tags", &tag::GetThingTagsHandler},
    {"POST", "/api/v1/tags", "Add tag", &tag::AddTagHandler},
    {"POST", "/api/v1/tags/{tagId:int}/thing/{thingId:int}", "Add thing tag", &tag::AddThingTagHandler},
    {"PUT", "/api/v1/tags/{tagId:int}", "Update tag", &tag::UpdateTagHandler},
    {"DELETE", "/api/v1/tags/{tagId:int}", "Delete tag", &tag::DeleteTagHandler},
    {"DELETE", "/api/v1/tags/{tagId:int}/thing/{thingId:int}", "Delete thing tag", &tag::DeleteThingTagHandler},
    {"GET", "/api/v1/things/notifications/{thingId:int}", "Get thing notification", &notification::GetThingNotificationHandler},
    {"GET", "/api/v1/things/notifications/expired", "Get expired thing notifications", &notification::GetExpiredThingNotificationsHandler},
    {"POST", "/api/v1/things/notifications", "Add thing notification", &notification::AddThingNotificationHandler},
    {"PUT", "/api/v1/things/notifications/{thingId:int}", "Update thing notification", &notification::UpdateThingNotificationHandler},
    {"DELETE", "/api/v1/things/notifications/{thingId:int}", "Delete thing notification", &notification::DeleteThingNotificationHandler},
    {"POST", "/api/v1/users", "Add user", &user::AddUserHandler},
    {"PUT", "/api/v1/users", "Update user", &user::UpdateUserHandler},
};
}  // namespace

std::span<const RouteSpec> RouteTable() { return kRoutes; }

void registerHandlers(server::Router& api, const interfaces::ServiceProvider& sp) {
    for (const auto& r : kRoutes) api.Add(std::string(r.method), r.path, r.factory(sp));
}

}  // namespace quorvalent::api::v1
