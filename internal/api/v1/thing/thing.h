#pragma once
// Request functions of the things: one thing, the search, the things of a place subtree with
// their tags, add, update and delete. Each factory captures the service container, which
// outlives every request.
#include "internal/interfaces/service_provider.h"
#include "internal/server/http.h"

namespace quorvalent::api::v1::thing {

server::Handler GetThingHandler(const interfaces::ServiceProvider& sp);
server::Handler SearchThingHandler(const interfaces::ServiceProvider& sp);
server::Handler GetPlaceThingsHandler(const interfaces::ServiceProvider& sp);
server::Handler AddThingHandler(const interfaces::ServiceProvider& sp);
server::Handler UpdateThingHandler(const interfaces::ServiceProvider& sp);
server::Handler DeleteThingHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::thing
