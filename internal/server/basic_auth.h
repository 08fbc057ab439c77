#pragma once
// HTTP Basic authentication with exactly one account.
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/http.h"

namespace quorvalent::server {

struct BasicAuthConfig {
    std::string user;
    std::string password;
    std::string realm = "Restricted";
};

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

// True when the "Authorization" header names the configured account. An account whose user or
// password is empty never matches, so an unset configuration locks the page instead of opening it.
bool CheckBasicAuth(const BasicAuthConfig& cfg, const Request& req);

// 401 with the challenge and a plain-text body; written directly, not through the error handler.
void WriteUnauthorized(const BasicAuthConfig& cfg, Response& res);

// Runs `next` only for the configured account and answers 401 otherwise.
Handler WithBasicAuth(BasicAuthConfig cfg, Handler next);

}  // namespace quorvalent::server
