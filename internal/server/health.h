#pragma once
// Health checks for service managers and load balancers, outside /api and before the static
// files: "/healthz" answers while the process serves (no database, no token); "/readyz" answers
// 200 only when the database answers a ping within a second, else 503 with a fixed reason (the
// database's own text names hosts and ports: it goes to the log, not to anyone who asks).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "internal/server/http.h"

namespace quorvalent::services::db {
class Pool;
}  // namespace quorvalent::services::db

namespace quorvalent::server {

// An orderly stop has begun: from then on /readyz answers 503, so that balancers stop sending.
void BeginDraining();
bool Draining();

// Empty when the pool answered a ping in time; else why not.
boost::asio::awaitable<std::optional<std::string>> CheckReady(services::db::Pool* pool,
                                                              std::chrono::milliseconds within);

// The last readiness verdict, reused for `reuse` so that asking often costs the database
// nothing: one ping at a time, however many ask. A change of verdict is logged with its detail.
class Readiness {
public:
    explicit Readiness(services::db::Pool* pool, std::chrono::milliseconds reuse = std::chrono::seconds(1))
        : pool_(pool),
          reuse_(reuse) {}
    // Empty when ready; else the reason to answer.
    boost::asio::awaitable<std::optional<std::string>> Check();

private:
    services::db::Pool* const pool_;
    const std::chrono::milliseconds reuse_;
    std::mutex mu_;
    bool checking_ = false;
    std::optional<std::chrono::steady_clock::time_point> checkedAt_;
    std::optional<std::string> detail_;  // of the last verdict: empty when ready
};

// Answers GET and HEAD of the two paths and returns true; anything else is left alone.
boost::asio::awaitable<bool> ServeHealth(Context& ctx, Readiness& readiness);

}  // namespace quorvalent::server
