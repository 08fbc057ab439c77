#include "internal/server/health.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>

#include "internal/core/fields.h"
#include "internal/core/log.h"
#include "internal/services/db/db.h"

namespace quorvalent::server {

namespace {
struct HealthResponse {
    std::string Status;
    std::optional<std::string> Reason;
    static constexpr std::string_view TypeName = "HealthResponse";
    static constexpr auto fields() {
        return std::tuple{fields::F("Status", "status", &HealthResponse::Status),
                          fields::F("Reason", "reason", &HealthResponse::Reason)};
    }
};
std::atomic<bool> gDraining{false};
}  // namespace

void BeginDraining() { gDraining = true; }
bool Draining() { return gDraining.load(); }

boost::asio::awaitable<std::optional<std::string>> CheckReady(services::db::Pool* pool,
                                                              std::chrono::milliseconds within) {
    if (!pool) co_return "no database configured";
    // The ping runs on its own: a database that hangs must not hold this answer past its time.
    struct Race {
        explicit Race(const boost::asio::any_io_executor& ex) : timer(ex) {}
        boost::asio::steady_timer timer;
        std::optional<Status> result;
    };
    auto ex = co_await boost::asio::this_coro::executor;
    auto race = std::make_shared<Race>(ex);
    race->timer.expires_after(within);
    boost::asio::co_spawn(
        ex,
        [](std::shared_ptr<Race> r, services::db::Pool* p) -> boost::asio::awaitable<void> {
            r->result = co_await p->Ping();
            r->timer.cancel();
        }(race, pool),
        boost::asio::detached);
    co_await race->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!race->result) co_return "database did not answer a ping within " + std::to_string(within.count()) + " ms";
    if (!*race->result) co_return "database: " + race->result->error().message;
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> Readiness::Check() {
    if (!pool_) co_return "no database configured";
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lk(mu_);
        // A fresh verdict, or one being renewed: reused. Only the very first askers all wait.
        if (checkedAt_ && (now - *checkedAt_ < reuse_ || checking_))
            co_return detail_ ? std::optional<std::string>("database unavailable") : std::nullopt;
        checking_ = true;
    }
    auto detail = co_await CheckReady(pool_, std::chrono::seconds(1));
    bool changed = false;
    {
        std::lock_guard lk(mu_);
        changed = checkedAt_ ? detail != detail_ : detail.has_value();
        checking_ = false;
        checkedAt_ = std::chrono::steady_clock::now();
        detail_ = detail;
    }
    if (changed) LogLine(detail ? "readyz: not ready: " + *detail : "readyz: ready again");
    co_return detail ? std::optional<std::string>("database unavailable") : std::nullopt;
}

boost::asio::awaitable<bool> ServeHealth(Context& ctx, Readiness& readiness) {
    const auto& req = ctx.req;
    if (req.method != "GET" && req.method != "HEAD") co_return false;
    if (req.path == "/healthz") {
        ctx.Json(HealthResponse{"ok", std::nullopt});
        co_return true;
    }
    if (req.path == "/readyz") {
        std::optional<std::string> notReady;
        if (Draining()) notReady = "shutting down";
        else notReady = co_await readiness.Check();
        if (notReady) ctx.Json(HealthResponse{"unavailable", std::move(notReady)}, 503);
        else ctx.Json(HealthResponse{"ok", std::nullopt});
        ctx.res.SetHeader("Cache-Control", "no-store");
        co_return true;
    }
    co_return false;
}

}  // namespace quorvalent::server
