#pragma once
// Copies the client's zone name from its request header into the request-local values, where
// helpers::ApplyLocation finds it. The value is not checked here and the request is never
// answered here.
#include <string>

#include "internal/server/http.h"

namespace quorvalent::server::timezone {

inline constexpr const char* kDefaultHeader = "Timezone";

struct Config {
    // The request header that names the client's zone; empty means "Timezone".
    std::string HeaderName;
};

// Runs for every request before the route's function. A header that is present is stored even
// when empty (an empty name means UTC); an absent header leaves ctx.timezone unset.
void Apply(Context& ctx, const Config& cfg = {});

}  // namespace quorvalent::server::timezone
