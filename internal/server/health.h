#pragma once
// Health checks for service managers and load balancers, outside /api and before the static
// files: "/healthz" answers while the process serves (no database, no token); "/readyz" answers
// 200 only when the database answers a ping within a second, else 503 with the reason.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "internal/server/http.h"

namespace quorvalent::services::db { class Pool; }

namespace quorvalent::server {

// An orderly stop has begun: from then on /readyz answers 503, so that balancers stop sending.
void BeginDraining();
bool Draining();

// Empty when the pool answered a ping in time; else why not.
boost::asio::awaitable<std::optional<std::string>> CheckReady(services::db::Pool* pool, std::chrono::milliseconds within);

// Answers GET and HEAD of the two paths and returns true; anything else is left alone.
boost::asio::awaitable<bool> ServeHealth(Context& ctx, services::db::Pool* pool);

}  // namespace quorvalent::server
