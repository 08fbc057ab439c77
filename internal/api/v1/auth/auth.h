#pragma once
// The login and the auth check.
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::api::v1::auth {

// POST /api/v1/auth/login: a user name and password for a bearer token.
server::Handler LoginHandler(const interfaces::ServiceProvider& sp);
// GET /api/v1/auth/check: the stored name of the token's user.
server::Handler CheckAuthHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::auth
