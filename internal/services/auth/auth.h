#pragma once
// The auth service: bcrypt password hashes and the HS256 bearer tokens the login issues.
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/interfaces/auth.h"

namespace quorvalent::interfaces {
class Env;
}  // namespace quorvalent::interfaces

namespace quorvalent::services::auth {

inline constexpr int kBcryptCost = 10;
// bcrypt reads at most this many bytes of a password; the rest is ignored.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The service over the configuration, which it reads on every call (JWT_SECRET_KEY,
// JWT_LIFETIME). The configuration must outlive it.
std::unique_ptr<interfaces::Auth> Init(const interfaces::Env& env);

// The blocking work behind GeneratePasswordHash and IsCorrectPassword, for callers that run
// outside the server's threads (tools). Each call takes tens of milliseconds.
Result<std::string> HashPassword(std::string_view password);
bool CheckPassword(std::string_view password, std::string_view hash);

}  // namespace quorvalent::services::auth
