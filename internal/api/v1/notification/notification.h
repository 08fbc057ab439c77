#pragma once
// Request functions of the thing reminders. A thing has at most one reminder, so a reminder is
// named by its thing's id.
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::api::v1::notification {

server::Handler GetThingNotificationHandler(const interfaces::ServiceProvider& sp);
server::Handler GetExpiredThingNotificationsHandler(const interfaces::ServiceProvider& sp);
server::Handler AddThingNotificationHandler(const interfaces::ServiceProvider& sp);
server::Handler UpdateThingNotificationHandler(const interfaces::ServiceProvider& sp);
server::Handler DeleteThingNotificationHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::notification
