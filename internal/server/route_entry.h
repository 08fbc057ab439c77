#pragma once
// What the HTTP layer knows of a route: its method and pattern, the factory of its request
// function and its contract (the bodies it reads and answers). The table of them is the API's,
// internal/api/v1/routes.cpp; the API document (api_doc.cpp) and the web app's route table are made
// from it, so a route is declared there once.
#include <string_view>

#include "internal/server/api_schema.h"
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::server {

using HandlerFactory = Handler (*)(const interfaces::ServiceProvider&);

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

}  // namespace quorvalent::server
