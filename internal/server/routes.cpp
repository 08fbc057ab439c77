/*
 * Holds the table of API routes and puts it on a router. Each entry ties a method and a path
 * pattern to the factory of its request function. registerHandlers walks the table from top to
 * bottom, calls each factory with the service container and hands the resulting Handler to
 * Router::Add, while RouteTable gives other code a read-only view of the same entries. It has to
 * run before requests are served, because a match found by Router::Find points into the list that
 * Add extends.
 */
#include "internal/server/routes.h"

#include "internal/api/v1/auth/auth.h"
#include "internal/api/v1/image/image.h"
#include "internal/api/v1/notification/notification.h"
#include "internal/api/v1/place/place.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/api/v1/user/user.h"
#include "internal/server/router.h"

namespace quorvalent::server {

namespace {
// Methods are written in upper case because the router compares them exactly. The login path is
// also spelled out in App::NeedsToken: changed only here, the login would itself ask for a token.
// Order matters only where two patterns of one method fit the same path.
// "/things/notifications/expired" may stand after "/things/notifications/{thingId:int}" because
// "expired" is no integer and the search goes on; were that parameter a text, the earlier route
// would take the request.
const RouteSpec kRoutes[] = {
    {"POST", "/api/v1/auth/login", "Log in user", &api::v1::auth::LoginHandler},
    {"GET", "/api/v1/auth/check", "Check auth", &api::v1::auth::CheckAuthHandler},
    {"GET", "/api/v1/places", "Get places list", &api::v1::place::GetPlacesHandler},
    {"GET", "/api/v1/places/tree", "Get places tree", &api::v1::place::GetPlaceTreeHandler},
    {"GET", "/api/v1/places/{placeId:int}", "Get one place", &api::v1::place::GetPlaceHandler},
    {"GET", "/api/v1/places/{parentPlaceId:int}/nested", "Get nested places by parent ID", &api::v1::place::GetNestedPlacesHandler},
    {"GET", "/api/v1/places/{placeId:int}/counts", "Get thing counts of a place subtree", &api::v1::place::GetPlaceCountsHandler},
    {"POST", "/api/v1/places", "Add place", &api::v1::place::AddPlaceHandler},
    {"PUT", "/api/v1/places/{placeId:int}", "Update place", &api::v1::place::UpdatePlaceHandler},
    {"DELETE", "/api/v1/places/{placeId:int}", "Delete place", &api::v1::place::DeletePlaceHandler},
    {"GET", "/api/v1/things/{thingId:int}", "Get one thing", &api::v1::thing::GetThingHandler},
    {"GET", "/api/v1/things/search/{search:text}", "Search things", &api::v1::thing::SearchThingHandler},
    {"GET", "/api/v1/things/place/{placeId:int}", "Get things by place ID", &api::v1::thing::GetPlaceThingsHandler},
    {"POST", "/api/v1/things", "Add thing", &api::v1::thing::AddThingHandler},
    {"PUT", "/api/v1/things/{thingId:int}", "Update thing", &api::v1::thing::UpdateThingHandler},
    {"DELETE", "/api/v1/things/{thingId:int}", "Delete thing", &api::v1::thing::DeleteThingHandler},
    {"GET", "/api/v1/images/place/{placeId:int}", "Get images by place ID (with child places)", &api::v1::image::GetPlaceImagesHandler},
    {"GET", "/api/v1/images/thing/{thingId:int}", "Get images by thing ID", &api::v1::image::GetThingImagesHandler},
    {"POST", "/api/v1/images", "Add images", &api::v1::image::AddImageHandler},
    {"DELETE", "/api/v1/images/place/{imageId:int}", "Delete image", &api::v1::image::DeletePlaceImageHandler},
    {"DELETE", "/api/v1/images/thing/{imageId:int}", "Delete image", &api::v1::image::DeleteThingImageHandler},
    {"GET", "/api/v1/tags", "Get tags", &api::v1::tag::GetTagsHandler},
    {"GET", "/api/v1/tags/{tagId:int}", "Get one tag", &api::v1::tag::GetTagHandler},
    {"GET", "/api/v1/tags/thing/{thingId:int}", "Get thing tags", &api::v1::tag::GetThingTagsHandler},
    {"POST", "/api/v1/tags", "Add tag", &api::v1::tag::AddTagHandler},
    {"POST", "/api/v1/tags/{tagId:int}/thing/{thingId:int}", "Add thing tag", &api::v1::tag::AddThingTagHandler},
    {"PUT", "/api/v1/tags/{tagId:int}", "Update tag", &api::v1::tag::UpdateTagHandler},
    {"DELETE", "/api/v1/tags/{tagId:int}", "Delete tag", &api::v1::tag::DeleteTagHandler},
    {"DELETE", "/api/v1/tags/{tagId:int}/thing/{thingId:int}", "Delete thing tag", &api::v1::tag::DeleteThingTagHandler},
    {"GET", "/api/v1/things/notifications/{thingId:int}", "Get thing notification", &api::v1::notification::GetThingNotificationHandler},
    {"GET", "/api/v1/things/notifications/expired", "Get expired thing notifications", &api::v1::notification::GetExpiredThingNotificationsHandler},
    {"POST", "/api/v1/things/notifications", "Add thing notification", &api::v1::notification::AddThingNotificationHandler},
    {"PUT", "/api/v1/things/notifications/{thingId:int}", "Update thing notification", &api::v1::notification::UpdateThingNotificationHandler},
    {"DELETE", "/api/v1/things/notifications/{thingId:int}", "Delete thing notification", &api::v1::notification::DeleteThingNotificationHandler},
    {"POST", "/api/v1/users", "Add user", &api::v1::user::AddUserHandler},
    {"PUT", "/api/v1/users", "Update user", &api::v1::user::UpdateUserHandler},
};
}  // namespace

// The span covers a static array, so it stays valid until the program ends and callers need no
// copy.
std::span<const RouteSpec> RouteTable() { return kRoutes; }

// An entry whose parameter lacks the type int or text makes Add throw std::invalid_argument, which
// leaves this function at that entry with the earlier ones already registered. A second call on
// the same router would add every route again, and Find would still pick the first set.
void registerHandlers(Router& api, const interfaces::ServiceProvider& sp) {
    // The factory runs here, once per entry, not per request. Add receives the typed pattern from
    // the table and derives the route's public name itself.
    for (const auto& r : kRoutes) api.Add(std::string(r.method), r.path, r.factory(sp));
}

}  // namespace quorvalent::server
