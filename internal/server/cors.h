#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/http.h"

namespace quorvalent::server {

struct CorsConfig {
    std::vector<std::string> origins;  // blanks removed; "*" when the setting is empty
    std::string methods;               // blanks removed; the default list when empty
};

CorsConfig MakeCorsConfig(std::string_view originsSetting, std::string_view methodsSetting);

// The first allowed origin that grants the request's origin: "*", an equal entry, or an entry
// with a wildcard label; the empty text when none does.
std::string GrantedOrigin(const CorsConfig& cfg, std::string_view origin);

// Adds the CORS headers; answers an OPTIONS request completely and returns true for it.
bool ApplyCors(const CorsConfig& cfg, const Request& req, Response& res);

}  // namespace quorvalent::server
