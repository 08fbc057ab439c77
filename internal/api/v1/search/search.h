#pragma once
// The search of everything: places by title, things by title, description or the title of a tag
// they carry. The factory captures the service container, which outlives every request.
#include "internal/interfaces/service_provider.h"
#include "internal/server/http.h"

namespace quorvalent::api::v1::search {

server::Handler SearchHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::search
