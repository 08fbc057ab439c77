#pragma once
#include <span>
#include <string_view>

#include "internal/server/api_schema.h"
#include "internal/server/http.h"

namespace quorvalent::interfaces { class ServiceProvider; }

namespace quorvalent::server {

using HandlerFactory = Handler (*)(const interfaces::ServiceProvider&);

// A route and its contract: the API document (api_doc.cpp) and the web app's route table are made
// from these entries, so a route is declared here once.
struct RouteSpec {
    std::string_view method;
    std::string_view path;
    std::string_view summary;
    HandlerFactory factory;
    std::string_view operation;  // the operation id, and the web app's name for the route
    bool form = false;           // a multipart form (its fields are described in api_texts.json)
    BodyDoc request{};           // none: the route takes no JSON body
    BodyDoc response{};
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
