#include "internal/server/routes.h"

#include "internal/api/v1/notification/notification.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/server/server.h"

namespace quorvalent::server {

Handler NotImplementedHandler(const interfaces::ServiceProvider&) {
    return [](Context&) -> boost::asio::awaitable<Status> { co_return HttpFail(501, "Not Implemented"); };
}

namespace {
constexpr HandlerFactory kTodo = &NotImplementedHandler;

const RouteSpec kRoutes[] = {
    {"POST", "/api/v1/auth/login", "Log in user", kTodo},
    {"GET", "/api/v1/auth/check", "Check auth", kTodo},
    {"GET", "/api/v1/places", "Get places list", kTodo},
    {"GET", "/api/v1/places/tree", "Get places tree", kTodo},
    {"GET", "/api/v1/places/{placeId}", "Get one place", kTodo},
    {"GET", "/api/v1/places/{parentPlaceId}/nested", "Get nested places by parent ID", kTodo},
    {"POST", "/api/v1/places", "Add place", kTodo},
    {"PUT", "/api/v1/places/{placeId}", "Update place", kTodo},
    {"DELETE", "/api/v1/places/{placeId}", "Delete place", kTodo},
    {"GET", "/api/v1/things/{thingId}", "Get one thing", kTodo},
    {"GET", "/api/v1/things/search/{search}", "Search things", kTodo},
    {"GET", "/api/v1/things/place/{placeId}", "Get things by place ID", kTodo},
    {"POST", "/api/v1/things", "Add thing", kTodo},
    {"PUT", "/api/v1/things/{thingId}", "Update thing", kTodo},
    {"DELETE", "/api/v1/things/{thingId}", "Delete thing", kTodo},
    {"GET", "/api/v1/images/place/{placeId}", "Get images by place ID (with child places)", kTodo},
    {"GET", "/api/v1/images/thing/{thingId}", "Get images by thing ID", kTodo},
    {"POST", "/api/v1/images", "Add images", kTodo},
    {"DELETE", "/api/v1/images/place/{imageId}", "Delete image", kTodo},
    {"DELETE", "/api/v1/images/thing/{imageId}", "Delete image", kTodo},
    {"GET", "/api/v1/tags", "Get tags", &api::v1::tag::GetTagsHandler},
    {"GET", "/api/v1/tags/{tagId}", "Get one tag", &api::v1::tag::GetTagHandler},
    {"GET", "/api/v1/tags/thing/{thingId}", "Get thing tags", &api::v1::tag::GetThingTagsHandler},
    {"POST", "/api/v1/tags", "Add tag", &api::v1::tag::AddTagHandler},
    {"POST", "/api/v1/tags/{tagId}/thing/{thingId}", "Add thing tag", &api::v1::tag::AddThingTagHandler},
    {"PUT", "/api/v1/tags/{tagId}", "Update tag", &api::v1::tag::UpdateTagHandler},
    {"DELETE", "/api/v1/tags/{tagId}", "Delete tag", &api::v1::tag::DeleteTagHandler},
    {"DELETE", "/api/v1/tags/{tagId}/thing/{thingId}", "Delete thing tag", &api::v1::tag::DeleteThingTagHandler},
    {"GET", "/api/v1/things/notifications/{thingId}", "Get thing notification", &api::v1::notification::GetThingNotificationHandler},
    {"GET", "/api/v1/things/notifications/expired", "Get expired thing notifications", &api::v1::notification::GetExpiredThingNotificationsHandler},
    {"POST", "/api/v1/things/notifications", "Add thing notification", &api::v1::notification::AddThingNotificationHandler},
    {"PUT", "/api/v1/things/notifications/{thingId}", "Update thing notification", &api::v1::notification::UpdateThingNotificationHandler},
    {"DELETE", "/api/v1/things/notifications/{thingId}", "Delete thing notification", &api::v1::notification::DeleteThingNotificationHandler},
    {"POST", "/api/v1/users", "Add user", kTodo},
    {"PUT", "/api/v1/users", "Update user", kTodo},
};
}  // namespace

std::span<const RouteSpec> RouteTable() { return kRoutes; }

void registerHandlers(Router& api, const interfaces::ServiceProvider& sp) {
    for (const auto& r : kRoutes) api.Add(std::string(r.method), std::string(r.path), r.factory(sp));
}

}  // namespace quorvalent::server
