#pragma once
// User accounts: adding one, and changing the calling user's own name or password.
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::api::v1::user {

// POST /api/v1/users
server::Handler AddUserHandler(const interfaces::ServiceProvider& sp);
// PUT /api/v1/users
server::Handler UpdateUserHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::api::v1::user
