#pragma once
#include <span>
#include <string_view>

#include "internal/server/http.h"

namespace quorvalent::interfaces { class ServiceProvider; }

namespace quorvalent::server {

using HandlerFactory = Handler (*)(const interfaces::ServiceProvider&);

struct RouteSpec {
    std::string_view method;
    std::string_view path;
    std::string_view summary;
    HandlerFactory factory;
    // Its answer grows with the household: requests take a slot of LargeAnswers (large_answers.h).
    bool largeAnswer = false;
};

// Every API route in registration order.
std::span<const RouteSpec> RouteTable();

// Registers the API routes on the application's router, each request function made once by its
// factory with the service container.
class Router;
void registerHandlers(Router& api, const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::server
