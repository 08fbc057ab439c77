#pragma once
// The route table of the API: every route with its request function and its bodies.
#include <span>

#include "internal/server/route_entry.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::server {
class Router;
}  // namespace quorvalent::server

namespace quorvalent::api::v1 {

// Every API route in registration order.
std::span<const server::RouteSpec> RouteTable();

// Registers the API routes on the application's router, each request function made once by its
// factory with the service container.
void registerHandlers(server::Router& api, const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1
