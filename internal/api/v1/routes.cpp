/*
 * Holds the API's routes as one constant table and puts them on a router. A row ties a method and
 * a path pattern to the factory of its request function and to the body types of its request and
 * response. RouteTable hands the rows out as data and registerHandlers walks the same rows, so a
 * new or changed row reaches both. At registration the path is row, factory called with the
 * service container, handler, router; the factory's work is then done and requests use the handler
 * it returned. A new route takes a factory declared in one of the included headers and one row
 * here.
 */
#include "internal/api/v1/routes.h"

#include "internal/api/v1/auth/auth.h"
#include "internal/api/v1/image/image.h"
#include "internal/api/v1/notification/notification.h"
#include "internal/api/v1/place/place.h"
#include "internal/api/v1/search/search.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/api/v1/user/user.h"
#include "internal/dto/common.h"
#include "internal/dto/image.h"
#include "internal/dto/place.h"
#include "internal/dto/search.h"
#include "internal/dto/tag.h"
#include "internal/dto/thing.h"
#include "internal/dto/thing_notification.h"
#include "internal/dto/user.h"
#include "internal/server/metrics.h"
#include "internal/server/router.h"

namespace quorvalent::api::v1 {

using server::Body;
using server::RouteSpec;

namespace {
// The name in braces is the string the handler asks for: {parentPlaceId:int} is read by
// ctx.IntParam("parentPlaceId"), and a rename on one side alone still compiles. Designated
// initializers must follow the order in which RouteSpec declares its fields, and an omitted field
// takes its default. Adding a tag to a thing names no request body because both ids are in the
// path, and the image upload sets form instead. The general search leaves out largeAnswer; its
// handler asks for at most 100 places and 300 things. Literal paths do not always come first:
// notifications/expired stands after notifications/{thingId:int}.
constexpr RouteSpec kRoutes[] = {
    {.method = "POST", .path = "/api/v1/auth/login", .summary = "Log in user", .factory = &auth::LoginHandler, .operation = "login", .request = Body<dto::LoginRequest>(), .response = Body<dto::LoginResponse>()},
    {.method = "GET", .path = "/api/v1/auth/check", .summary = "Check auth", .factory = &auth::CheckAuthHandler, .operation = "checkAuth", .response = Body<dto::UserResponse>()},
    {.method = "GET", .path = "/api/v1/places", .summary = "Get places list", .factory = &place::GetPlacesHandler, .operation = "places", .response = Body<dto::PlacesResponse>(), .largeAnswer = true},
    {.method = "GET", .path = "/api/v1/places/tree", .summary = "Get places tree", .factory = &place::GetPlaceTreeHandler, .operation = "placeTree", .response = Body<dto::PlaceTreeResponse>(), .largeAnswer = true},
    {.method = "GET", .path = "/api/v1/places/counts", .summary = "Get thing counts of every place", .factory = &place::GetCountsHandler, .operation = "counts", .response = Body<dto::CountsResponse>(), .largeAnswer = true},
    {.method = "GET", .path = "/api/v1/places/{placeId:int}", .summary = "Get one place", .factory = &place::GetPlaceHandler, .operation = "place", .response = Body<dto::PlaceResponse>()},
    {.method = "GET", .path = "/api/v1/places/{parentPlaceId:int}/nested", .summary = "Get nested places by parent ID", .factory = &place::GetNestedPlacesHandler, .operation = "nestedPlaces", .response = Body<dto::PlacesResponse>(), .largeAnswer = true},
    {.method = "GET", .path = "/api/v1/places/{placeId:int}/counts", .summary = "Get thing counts of a place subtree", .factory = &place::GetPlaceCountsHandler, .operation = "placeCounts", .response = Body<dto::PlaceCountsResponse>(), .largeAnswer = true},
    {.method = "POST", .path = "/api/v1/places", .summary = "Add place", .factory = &place::AddPlaceHandler, .operation = "addPlace", .request = Body<dto::AddPlaceRequest>(), .response = Body<dto::PlaceResponse>()},
    {.method = "PUT", .path = "/api/v1/places/{placeId:int}", .summary = "Update place", .factory = &place::UpdatePlaceHandler, .operation = "updatePlace", .request = Body<dto::UpdatePlaceRequest>(), .response = Body<dto::PlaceResponse>()},
    {.method = "DELETE", .path = "/api/v1/places/{placeId:int}", .summary = "Delete place", .factory = &place::DeletePlaceHandler, .operation = "deletePlace", .response = Body<dto::EmptyResponse>()},
    {.method = "GET", .path = "/api/v1/things/{thingId:int}", .summary = "Get one thing", .factory = &thing::GetThingHandler, .operation = "thing", .response = Body<dto::ThingResponse>()},
    {.method = "GET", .path = "/api/v1/things/search/{search:text}", .summary = "Search things", .factory = &thing::SearchThingHandler, .operation = "searchThings", .response = Body<dto::ThingsResponse>(), .largeAnswer = true},
    {.method = "GET", .path = "/api/v1/search/{search:text}", .summary = "Search places and things", .factory = &search::SearchHandler, .operation = "search", .response = Body<dto::SearchResponse>()},
    {.method = "GET", .path = "/api/v1/things/place/{placeId:int}", .summary = "Get things by place ID", .factory = &thing::GetPlaceThingsHandler, .operation = "placeThings", .response = Body<dto::ThingsExtResponse>(), .largeAnswer = true},
    {.method = "POST", .path = "/api/v1/things", .summary = "Add thing", .factory = &thing::AddThingHandler, .operation = "addThing", .request = Body<dto::AddThingRequest>(), .response = Body<dto::ThingResponse>()},
    {.method = "PUT", .path = "/api/v1/things/{thingId:int}", .summary = "Update thing", .factory = &thing::UpdateThingHandler, .operation = "updateThing", .request = Body<dto::UpdateThingRequest>(), .response = Body<dto::ThingResponse>()},
    {.method = "DELETE", .path = "/api/v1/things/{thingId:int}", .summary = "Delete thing", .factory = &thing::DeleteThingHandler, .operation = "deleteThing", .response = Body<dto::EmptyResponse>()},
    {.method = "GET", .path = "/api/v1/images/place/{placeId:int}", .summary = "Get images by place ID (with child places)", .factory = &image::GetPlaceImagesHandler, .operation = "placeImages", .response = Body<dto::ImagesResponse>(), .largeAnswer = true},
    {.method = "GET", .path = "/api/v1/images/thing/{thingId:int}", .summary = "Get images by thing ID", .factory = &image::GetThingImagesHandler, .operation = "thingImages", .response = Body<dto::ImagesResponse>()},
    {.method = "POST", .path = "/api/v1/images", .summary = "Add images", .factory = &image::AddImageHandler, .operation = "addImages", .form = true, .response = Body<dto::EmptyResponse>()},
    {.method = "DELETE", .path = "/api/v1/images/place/{imageId:int}", .summary = "Delete image", .factory = &image::DeletePlaceImageHandler, .operation = "deletePlaceImage", .response = Body<dto::EmptyResponse>()},
    {.method = "DELETE", .path = "/api/v1/images/thing/{imageId:int}", .summary = "Delete image", .factory = &image::DeleteThingImageHandler, .operation = "deleteThingImage", .response = Body<dto::EmptyResponse>()},
    {.method = "GET", .path = "/api/v1/tags", .summary = "Get tags", .factory = &tag::GetTagsHandler, .operation = "tags", .response = Body<dto::TagsResponse>()},
    {.method = "GET", .path = "/api/v1/tags/{tagId:int}", .summary = "Get one tag", .factory = &tag::GetTagHandler, .operation = "tag", .response = Body<dto::TagResponse>()},
    {.method = "GET", .path = "/api/v1/tags/thing/{thingId:int}", .summary = "Get thing tags", .factory = &tag::GetThingTagsHandler, .operation = "thingTags", .response = Body<dto::TagsResponse>()},
    {.method = "POST", .path = "/api/v1/tags", .summary = "Add tag", .factory = &tag::AddTagHandler, .operation = "addTag", .request = Body<dto::AddTagRequest>(), .response = Body<dto::TagResponse>()},
    {.method = "POST", .path = "/api/v1/tags/{tagId:int}/thing/{thingId:int}", .summary = "Add thing tag", .factory = &tag::AddThingTagHandler, .operation = "addThingTag", .response = Body<dto::TagResponse>()},
    {.method = "PUT", .path = "/api/v1/tags/{tagId:int}", .summary = "Update tag", .factory = &tag::UpdateTagHandler, .operation = "updateTag", .request = Body<dto::UpdateTagRequest>(), .response = Body<dto::TagResponse>()},
    {.method = "DELETE", .path = "/api/v1/tags/{tagId:int}", .summary = "Delete tag", .factory = &tag::DeleteTagHandler, .operation = "deleteTag", .response = Body<dto::EmptyResponse>()},
    {.method = "DELETE", .path = "/api/v1/tags/{tagId:int}/thing/{thingId:int}", .summary = "Delete thing tag", .factory = &tag::DeleteThingTagHandler, .operation = "deleteThingTag", .response = Body<dto::EmptyResponse>()},
    {.method = "GET", .path = "/api/v1/things/notifications/{thingId:int}", .summary = "Get thing notification", .factory = &notification::GetThingNotificationHandler, .operation = "reminder", .response = Body<dto::ThingNotificationResponse>()},
    {.method = "GET", .path = "/api/v1/things/notifications/expired", .summary = "Get expired thing notifications", .factory = &notification::GetExpiredThingNotificationsHandler, .operation = "dueReminders", .response = Body<dto::ThingNotificationsExtResponse>(), .largeAnswer = true},
    {.method = "POST", .path = "/api/v1/things/notifications", .summary = "Add thing notification", .factory = &notification::AddThingNotificationHandler, .operation = "addReminder", .request = Body<dto::AddThingNotificationRequest>(), .response = Body<dto::ThingNotificationResponse>()},
    {.method = "PUT", .path = "/api/v1/things/notifications/{thingId:int}", .summary = "Update thing notification", .factory = &notification::UpdateThingNotificationHandler, .operation = "updateReminder", .request = Body<dto::UpdateThingNotificationRequest>(), .response = Body<dto::ThingNotificationResponse>()},
    {.method = "DELETE", .path = "/api/v1/things/notifications/{thingId:int}", .summary = "Delete thing notification", .factory = &notification::DeleteThingNotificationHandler, .operation = "deleteReminder", .response = Body<dto::EmptyResponse>()},
    {.method = "POST", .path = "/api/v1/users", .summary = "Add user", .factory = &user::AddUserHandler, .operation = "addUser", .request = Body<dto::AddUserRequest>(), .response = Body<dto::EmptyResponse>()},
    {.method = "PUT", .path = "/api/v1/users", .summary = "Update user", .factory = &user::UpdateUserHandler, .operation = "updateUser", .request = Body<dto::UpdateUserRequest>(), .response = Body<dto::EmptyResponse>()},
};
}  // namespace

// The span is a view of kRoutes, not a copy. The array has static storage, so the view stays valid
// for the whole run and a caller may keep it. The rows are const and come in the order written
// above. No service container is needed, since the rows hold only pointers to the factories and
// reading them builds no handler.
std::span<const RouteSpec> RouteTable() { return kRoutes; }

// The container must outlive the router, because the handlers made here keep a reference to it and
// use it on later requests. A factory can also create state that lives with its handler:
// GetPlaceTreeHandler makes its store of prepared answers when it is called, so registering the
// table a second time would give that route a second, separate store. The rows are added before
// the series are declared because DeclareRouteSeries is given only the router and learns of the
// routes through it.
void registerHandlers(server::Router& api, const interfaces::ServiceProvider& sp) {
    // For the row of /api/v1/places/{placeId:int}/counts this calls GetPlaceCountsHandler(sp) and
    // then Add with "GET", the path pattern, the returned handler and true. The row for one place
    // sets no largeAnswer, so Add gets the field's default there. The method is turned into a
    // std::string of its own, while the path is passed as the row holds it. Summary, operation and
    // the body types are not passed on, so changing them alters what RouteTable shows but not what
    // is registered here.
    for (const auto& r : kRoutes) api.Add(std::string(r.method), r.path, r.factory(sp), r.largeAnswer);
    // The series that alerts read exist at 0 from the start, for every route now known.
    server::DeclareRouteSeries(api);
}

}  // namespace quorvalent::api::v1
