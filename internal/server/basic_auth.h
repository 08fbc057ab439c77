#pragma once
// HTTP Basic authentication with exactly one account.
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/guess_limit.h"
#include "internal/server/http.h"

namespace quorvalent::server {

struct BasicAuthConfig {
    std::string user;
    std::string password;
    std::string realm = "Restricted";
    TrustedProxies proxies;  // whose X-Forwarded-For names the client, for the guessing limit
};

// True when the "Authorization" header names the configured account. An account whose user or
// password is empty never matches, so an unset configuration locks the page instead of opening it.
bool CheckBasicAuth(const BasicAuthConfig& cfg, const Request& req);

// 401 with the challenge and a plain-text body; written directly, not through the error handler.
void WriteUnauthorized(const BasicAuthConfig& cfg, Response& res);

// Runs `next` only for the configured account and answers 401 otherwise. A client that keeps
// sending wrong credentials is answered 429 with Retry-After, right ones included (guess_limit.h);
// a request without credentials only asks for the challenge and counts as no guess.
Handler WithBasicAuth(BasicAuthConfig cfg, Handler next);

}  // namespace quorvalent::server
