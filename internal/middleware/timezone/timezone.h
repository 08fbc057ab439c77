#pragma once
// Copies the client's zone name from its request header into the request-local values, where
// helpers::ApplyLocation finds it. The value is not checked here and the request is never
// answered here.
#include "internal/middleware/timezone/config.h"
#include "internal/server/http.h"

namespace quorvalent::middleware::timezone {

inline constexpr const char* kDefaultHeader = "Timezone";

// Runs for every request before the route's function. A header that is present is stored even
// when empty (an empty name means UTC); an absent header leaves ctx.timezone unset.
void Apply(server::Context& ctx, const Config& cfg = {});

}  // namespace quorvalent::middleware::timezone
