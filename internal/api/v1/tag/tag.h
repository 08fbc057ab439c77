#pragma once
// Request functions of the tags: each factory captures the container once at start and returns
// the function that serves every request of its route.
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::api::v1::tag {

server::Handler GetTagsHandler(const interfaces::ServiceProvider& sp);
server::Handler GetTagHandler(const interfaces::ServiceProvider& sp);
server::Handler GetThingTagsHandler(const interfaces::ServiceProvider& sp);
server::Handler AddTagHandler(const interfaces::ServiceProvider& sp);
server::Handler UpdateTagHandler(const interfaces::ServiceProvider& sp);
server::Handler DeleteTagHandler(const interfaces::ServiceProvider& sp);
server::Handler AddThingTagHandler(const interfaces::ServiceProvider& sp);
server::Handler DeleteThingTagHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::tag
