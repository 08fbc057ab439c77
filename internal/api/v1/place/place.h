#pragma once
// Request functions of the places: list, tree, one place, the places inside one, add, update,
// delete and the counts of a subtree. Each factory captures the service container, which
// outlives every request.
#include "internal/interfaces/service_provider.h"
#include "internal/server/http.h"

namespace quorvalent::api::v1::place {

server::Handler GetPlacesHandler(const interfaces::ServiceProvider& sp);
server::Handler GetPlaceTreeHandler(const interfaces::ServiceProvider& sp);
server::Handler GetPlaceHandler(const interfaces::ServiceProvider& sp);
server::Handler GetNestedPlacesHandler(const interfaces::ServiceProvider& sp);
server::Handler AddPlaceHandler(const interfaces::ServiceProvider& sp);
server::Handler UpdatePlaceHandler(const interfaces::ServiceProvider& sp);
server::Handler DeletePlaceHandler(const interfaces::ServiceProvider& sp);
server::Handler GetPlaceCountsHandler(const interfaces::ServiceProvider& sp);
server::Handler GetCountsHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::place
