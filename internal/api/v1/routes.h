#pragma once
#include <span>
#include <string_view>

#include "internal/server/http.h"

namespace quorvalent::interfaces { class ServiceProvider; }

namespace quorvalent::server { class Router; }

namespace quorvalent::api::v1 {

using HandlerFactory = server::Handler (*)(const interfaces::ServiceProvider&);

struct RouteSpec {
    std::string_view method;
    std::string_view path;
    std::string_view summary;
    HandlerFactory factory;
};

// Every API route in registration order.
std::span<const RouteSpec> RouteTable();

// Registers the API routes on the application's router, each request function made once by its
// factory with the service container.
void registerHandlers(server::Router& api, const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1
