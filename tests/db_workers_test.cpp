// The pool with worker io_contexts, as the server runs it: connections move to the io_context of
// the request that takes them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/services/db/db.h"
#include "support/db.h"

namespace quorvalent {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Each io_context run by one thread of its own, as the server's workers are.
struct Worker {
    asio::io_context ctx{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ctx);
    std::thread thread{[this] { ctx.run(); }};
    ~Worker() {
        guard.reset();
        ctx.stop();
        thread.join();
    }
};

// The backend's process id, which names the connection, after checking that the answer is ours.
awaitable<std::string> Backend(services::db::Pool& pool, int n) {
    auto r = co_await pool.Query("SELECT $1::int, pg_backend_pid()", services::db::Args(services::db::Int(n)));
    if (!r) co_return "error: " + r.error().message;
    if (r->Text(0, 0) != std::to_string(n)) co_return "wrong answer " + std::string(r->Text(0, 0));
    co_return std::string(r->Text(0, 1));
}

std::string On(asio::io_context& ctx, services::db::Pool& pool, int n) {
    auto f = asio::co_spawn(ctx, Backend(pool, n), asio::use_future);
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timed out";
    return f.get();
}

TEST(PoolWorkersTest, ConnectionsMoveBetweenWorkersAndOtherCallersStillWork) {
    QV_REQUIRE_DB();
    Worker home, a, b;
    const services::db::Workers workers = {a.ctx.get_executor(), b.ctx.get_executor()};
    {
        services::db::PoolOptions one;
        one.maxOpen = 1;
        one.maxIdle = 1;
        auto pool = services::db::NewPool(home.ctx.get_executor(), *testing::TestDatabase(), one, workers);

        // The one connection serves both workers in turn.
        const auto first = On(a.ctx, *pool, 1);
        ASSERT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
        EXPECT_EQ(On(b.ctx, *pool, 2), first);
        EXPECT_EQ(On(a.ctx, *pool, 3), first);

        // A caller on an io_context that is no worker, which then ends: the connection must not
        // follow it there, or the next use would touch the ended io_context.
        {
            asio::io_context passing;
            auto f = asio::co_spawn(passing, Backend(*pool, 4), asio::use_future);
            passing.run();
            EXPECT_EQ(f.get(), first);
        }
        EXPECT_EQ(On(b.ctx, *pool, 5), first);
    }
    {
        // Many requests from both workers at once over a few connections.
        services::db::PoolOptions few;
        few.maxOpen = 3;
        few.maxIdle = 3;
        auto pool = services::db::NewPool(home.ctx.get_executor(), *testing::TestDatabase(), few, workers);
        std::vector<std::future<std::string>> answers;
        for (int i = 0; i < 200; ++i)
            answers.push_back(asio::co_spawn(i % 2 ? a.ctx : b.ctx, Backend(*pool, i), asio::use_future));
        std::set<std::string> backends;
        for (auto& f : answers) {
            ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            auto pid = f.get();
            ASSERT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
            backends.insert(pid);
        }
        EXPECT_LE(backends.size(), 3u);
        EXPECT_EQ(pool->Stats().open, pool->Stats().idle);
    }
}

}  // namespace
}  // namespace quorvalent
