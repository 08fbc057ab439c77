// The pool with worker io_contexts, as the server runs it: connections move to the io_context of
// the request that takes them, and statements that a worker's requests send at the same time go
// out together in one pipeline.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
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

// ---- Statements of one worker sent together

using Answer = Result<services::db::Rows>;
using namespace std::chrono_literals;

struct Statement {
    std::string sql;
    services::db::Params params;
};

// Starts the statements on one worker within one turn of its loop, as requests that are ready at
// the same time would send them. The first finds nothing on its way and goes out alone; the
// others meet it and are batched.
std::vector<std::future<Answer>> Start(Worker& w, services::db::Pool& pool, const std::vector<Statement>& stmts) {
    std::vector<std::future<Answer>> out;
    std::promise<void> started;
    asio::post(w.ctx, [&] {
        for (const auto& s : stmts) out.push_back(asio::co_spawn(w.ctx, pool.Query(s.sql, s.params), asio::use_future));
        started.set_value();
    });
    started.get_future().wait();
    return out;
}

std::vector<Answer> Wait(std::vector<std::future<Answer>>& futures) {
    std::vector<Answer> out;
    for (auto& f : futures) {
        if (f.wait_for(30s) != std::future_status::ready) out.push_back(Fail(Error::Plain("timed out")));
        else out.push_back(f.get());
    }
    return out;
}

std::vector<Answer> Together(Worker& w, services::db::Pool& pool, const std::vector<Statement>& stmts) {
    auto futures = Start(w, pool, stmts);
    return Wait(futures);
}

// Waits until the predicate holds, checking every 10 ms for at most 10 s.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

std::string Scalar(std::string_view sql, const services::db::Params& params = {}) {
    auto rows = testing::Sql(*testing::TestDatabase(), sql, params);
    if (!rows) return "error: " + rows.error().message;
    if (rows->empty() || rows->front().empty() || !rows->front().front()) return "";
    return *rows->front().front();
}

services::db::ConnSettings Tagged(const std::string& app) {
    auto s = *testing::TestDatabase();
    s.applicationName = app;
    return s;
}

// A read in parts from a worker takes in each part on a worker of its own, at the same time.
TEST(PoolWorkersTest, PartsOfOneSnapshotAreReadOnWorkersOfTheirOwn) {
    QV_REQUIRE_DB();
    Worker home, a, b, c;
    const services::db::Workers workers = {a.ctx.get_executor(), b.ctx.get_executor(), c.ctx.get_executor()};
    auto pool = services::db::NewPool(home.ctx.get_executor(), *testing::TestDatabase(), {}, workers);
    struct Got {
        std::thread::id thread;
        std::string backend;
        std::int64_t sum = 0;
    };
    std::vector<Got> got(3);
    std::vector<services::db::Statement> parts;
    for (int i = 0; i < 3; ++i)
        parts.push_back(
            {"SELECT pg_backend_pid(), n FROM generate_series(1, $1::int) AS n", {services::db::Int(1000 * (i + 1))}});
    auto st = asio::co_spawn(a.ctx,
                             pool->QueryInOneSnapshot(std::move(parts),
                                                      [&got](std::size_t i, const services::db::Rows& rows) {
                                                          got[i].thread = std::this_thread::get_id();
                                                          got[i].backend = rows.Text(0, 0);
                                                          for (int r = 0; r < rows.Size(); ++r)
                                                              got[i].sum += *rows.GetInt(r, 1);
                                                          return Status{};
                                                      }),
                             asio::use_future)
                  .get();
    ASSERT_TRUE(st) << st.error().message;
    std::set<std::thread::id> threads;
    std::set<std::string> backends;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t n = 1000 * (i + 1);
        EXPECT_EQ(got[i].sum, n * (n + 1) / 2);
        threads.insert(got[i].thread);
        backends.insert(got[i].backend);
    }
    EXPECT_EQ(threads, (std::set<std::thread::id>{a.thread.get_id(), b.thread.get_id(), c.thread.get_id()}));
    EXPECT_EQ(backends.size(), 3u);
    // The parts' transactions are rolled back after the answer: every connection comes back idle.
    EXPECT_TRUE(Eventually([&] { return pool->Stats().open == pool->Stats().idle; }));
}

TEST(PoolPipelineTest, StatementsReadyTogetherShareOneConnectionAndGetTheirOwnAnswers) {
    QV_REQUIRE_DB();
    Worker home, a, b;
    const services::db::Workers workers = {a.ctx.get_executor(), b.ctx.get_executor()};
    auto pool = services::db::NewPool(home.ctx.get_executor(), *testing::TestDatabase(), {.maxIdle = 16}, workers);

    // A transaction keeps its own connection while batches come and go beside it.
    std::promise<Result<services::db::TxPtr>> begun;
    asio::co_spawn(a.ctx, pool->Begin(services::db::IsolationLevel::ReadCommitted),
                   [&](std::exception_ptr, Result<services::db::TxPtr> tx) { begun.set_value(std::move(tx)); });
    auto tx = begun.get_future().get();
    ASSERT_TRUE(tx) << tx.error().message;
    auto txPid = asio::co_spawn(a.ctx, pool->Query("SELECT pg_backend_pid()", {}, tx->get()), asio::use_future).get();
    ASSERT_TRUE(txPid) << txPid.error().message;

    // Two statement texts, each prepared by the first batch that sends it (a second use in the
    // same batch already runs the prepared one), alternating, from both workers at once, rounds
    // over: with no open limit, one connection for all but the first statement of a worker's turn
    // shows that they went out together.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<Statement> forA, forB;
        for (int i = 0; i < 16; ++i) {
            const int n = round * 100 + i;
            Statement s = i % 2 ? Statement{"SELECT $1::int, pg_backend_pid()", {services::db::Int(n)}}
                                : Statement{"SELECT $1::text || '!', pg_backend_pid()", {services::db::Int(n)}};
            (i % 3 ? forA : forB).push_back(std::move(s));
        }
        auto startedA = Start(a, *pool, forA);
        auto startedB = Start(b, *pool, forB);
        for (auto* side : {&startedA, &startedB}) {
            const auto& stmts = side == &startedA ? forA : forB;
            auto answers = Wait(*side);
            std::set<std::string> pids;
            for (std::size_t i = 0; i < answers.size(); ++i) {
                ASSERT_TRUE(answers[i]) << answers[i].error().message;
                const std::string n = *stmts[i].params[0];
                const bool text = stmts[i].sql.find("text") != std::string::npos;
                EXPECT_EQ(answers[i]->Text(0, 0), text ? n + "!" : n);
                if (i > 0) pids.insert(std::string(answers[i]->Text(0, 1)));
            }
            EXPECT_EQ(pids.size(), 1u) << "the statements of one worker's turn went out on several connections";
            EXPECT_EQ(pids.count(std::string(txPid->Text(0, 0))), 0u) << "a batch used the transaction's connection";
        }
    }
    auto committed = asio::co_spawn(a.ctx, (*tx)->Commit(), asio::use_future).get();
    EXPECT_TRUE(committed) << committed.error().message;
    tx->reset();

    // More statements in one turn than a batch holds: they go out in several, each answer its own.
    std::vector<Statement> many;
    for (int i = 0; i < 40; ++i) many.push_back({"SELECT $1::int, pg_backend_pid()", {services::db::Int(i)}});
    auto manyAnswers = Together(a, *pool, many);
    std::set<std::string> manyPids;
    for (std::size_t i = 0; i < manyAnswers.size(); ++i) {
        ASSERT_TRUE(manyAnswers[i]) << manyAnswers[i].error().message;
        EXPECT_EQ(manyAnswers[i]->Text(0, 0), std::to_string(i));
        manyPids.insert(std::string(manyAnswers[i]->Text(0, 1)));
    }
    EXPECT_LE(manyPids.size(), 4u);  // the first alone, then batches of at most 16
    EXPECT_GE(manyPids.size(), 3u);

    // Large parameters: batches are cut by their bytes, and a statement larger than a batch goes
    // alone; every answer is still its own.
    std::vector<Statement> large;
    for (int i = 0; i < 12; ++i)
        large.push_back({"SELECT length($1)", {services::db::Text(std::string(i == 5 ? 40000 : 5000 + i, 'x'))}});
    auto largeAnswers = Together(a, *pool, large);
    for (std::size_t i = 0; i < largeAnswers.size(); ++i) {
        ASSERT_TRUE(largeAnswers[i]) << largeAnswers[i].error().message;
        EXPECT_EQ(largeAnswers[i]->Text(0, 0), std::to_string(large[i].params[0]->size()));
    }

    // Many requests from both workers in no particular turn: each answer is its caller's own.
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 300; ++i)
        answers.push_back(asio::co_spawn(i % 2 ? a.ctx : b.ctx, Backend(*pool, i), asio::use_future));
    for (auto& f : answers) {
        ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
        const auto pid = f.get();
        EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
    }
    EXPECT_TRUE(Eventually([&] { return pool->Stats().open == pool->Stats().idle; }));
    EXPECT_EQ(pool->Stats().waiting, 0);
}

void MustClearTags() {
    auto done = testing::Sql(*testing::TestDatabase(), "DELETE FROM tag WHERE title LIKE 'pipelined%'");
    ASSERT_TRUE(done) << done.error().message;
}

TEST(PoolPipelineTest, AFailedStatementFailsOnlyItsOwnCaller) {
    QV_REQUIRE_DB();
    Worker home, a;
    auto pool = services::db::NewPool(home.ctx.get_executor(), *testing::TestDatabase(), {.maxIdle = 4},
                                      {a.ctx.get_executor()});
    const std::string insert = "INSERT INTO tag (title, style) VALUES ($1, 's') RETURNING pg_backend_pid()";
    struct Case {
        Statement stmt;
        std::string wantState;  // empty with wantText empty: an answer
        std::string wantText;   // the error's start
    };
    const std::vector<Case> cases = {
        {{insert, {services::db::Text("pipelined before")}}, "", ""},
        {{"SELEC 1", {}}, "42601", "syntax error at or near \"SELEC\""},
        {{"SELECT $1::int", {services::db::Text("abc")}}, "22P02", "invalid input syntax for type integer"},
        {{"SELECT 1 / $1::int", {services::db::Int(0)}}, "22012", "division by zero"},
        {{"SELEC 1", {}}, "42601", "syntax error at or near \"SELEC\""},  // its failed preparation, again
        {{"SELECT $1", {services::db::Text(std::string("a\0b", 3))}}, "", "invalid byte sequence"},
        {{"SELECT $1::int", {}}, "08P01", "bind message supplies 0 parameters"},
        {{insert, {services::db::Text("pipelined after")}}, "", ""},
        {{"SELECT pg_backend_pid()", {}}, "", ""},
    };
    for (int round = 0; round < 2; ++round) {  // the second finds the good statements prepared
        SCOPED_TRACE(round);
        MustClearTags();
        std::vector<Statement> stmts;
        for (const auto& c : cases) stmts.push_back(c.stmt);
        auto answers = Together(a, *pool, stmts);
        std::set<std::string> pids;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].stmt.sql);
            if (cases[i].wantText.empty()) {
                ASSERT_TRUE(answers[i]) << answers[i].error().message;
                if (i > 0) pids.insert(std::string(answers[i]->Text(0, 0)));
                continue;
            }
            ASSERT_FALSE(answers[i]);
            EXPECT_EQ(answers[i].error().sqlstate, cases[i].wantState);
            EXPECT_EQ(answers[i].error().message.rfind(cases[i].wantText, 0), 0u) << answers[i].error().message;
        }
        EXPECT_EQ(pids.size(), 1u) << "the good statements did not share their pipeline";
        // Each statement committed on its own: the failures between them rolled back neither write.
        EXPECT_EQ(Scalar("SELECT string_agg(title, ',' ORDER BY title) FROM tag WHERE title LIKE 'pipelined%'"),
                  "pipelined after,pipelined before");
    }
    EXPECT_TRUE(Eventually([&] { return pool->Stats().open == pool->Stats().idle; }));
    EXPECT_EQ(pool->Stats().waiting, 0);
}

TEST(PoolPipelineTest, ADeadConnectionFailsOnlyItsPipelineAndThePoolRecovers) {
    QV_REQUIRE_DB();
    Worker home, a, b;
    const std::string app = "qv_pipeline_cut";
    // One connection: the second worker's batch waits for it, and its callers are counted as waiting.
    auto pool = services::db::NewPool(home.ctx.get_executor(), Tagged(app), {.maxOpen = 1, .maxIdle = 1},
                                      {a.ctx.get_executor(), b.ctx.get_executor()});
    const std::vector<Statement> cut = {
        {"SELECT 'alone'", {}},
        {"SELECT 'answered before', pg_backend_pid()", {}},
        {"SELECT pg_sleep(60)::text, 'qv_cut_here'", {}},
        {"SELECT 'queued behind'", {}},
        {"SELECT $1::int", {services::db::Int(4)}},
    };
    auto cutAnswers = Start(a, *pool, cut);
    const auto sleeping = [&] {
        return Scalar(
            "SELECT pid FROM pg_stat_activity WHERE query LIKE '%qv_cut_here%' AND state = 'active' "
            "AND application_name = $1",
            {services::db::Text(app)});
    };
    ASSERT_TRUE(Eventually([&] { return !sleeping().empty(); }));
    const std::string pid = sleeping();
    EXPECT_EQ(pool->Stats().open, 1);
    EXPECT_EQ(pool->Stats().idle, 0);

    const std::vector<Statement> later = {{"SELECT 'b1'", {}}, {"SELECT 'b2'", {}}, {"SELECT 'b3'", {}}};
    auto laterAnswers = Start(b, *pool, later);
    EXPECT_TRUE(Eventually([&] { return pool->Stats().waiting == 3; })) << pool->Stats().waiting;

    EXPECT_EQ(Scalar("SELECT pg_terminate_backend($1::int, 5000)", {services::db::Text(pid)}), "t");
    auto answers = Wait(cutAnswers);
    ASSERT_TRUE(answers[0]) << answers[0].error().message;
    ASSERT_TRUE(answers[1]) << answers[1].error().message;
    EXPECT_EQ(answers[1]->Text(0, 0), "answered before");
    EXPECT_EQ(answers[1]->Text(0, 1), pid);  // in the pipeline that was cut
    // The statement that was running has the server's word for it; those behind it lost their session.
    ASSERT_FALSE(answers[2]);
    EXPECT_EQ(answers[2].error().sqlstate, "57P01") << answers[2].error().message;
    for (std::size_t i = 3; i < answers.size(); ++i) {
        SCOPED_TRACE(cut[i].sql);
        ASSERT_FALSE(answers[i]);
        EXPECT_EQ(answers[i].error().kind, Error::Kind::Unavailable);
        EXPECT_FALSE(answers[i].error().message.empty());
    }

    // The waiting batch gets a new session in the dead one's place.
    auto served = Wait(laterAnswers);
    for (std::size_t i = 0; i < served.size(); ++i) {
        ASSERT_TRUE(served[i]) << served[i].error().message;
        EXPECT_EQ(served[i]->Text(0, 0), "b" + std::to_string(i + 1));
    }
    auto again = Together(a, *pool, {{"SELECT pg_backend_pid()", {}}});
    ASSERT_TRUE(again[0]) << again[0].error().message;
    EXPECT_NE(again[0]->Text(0, 0), pid);
    EXPECT_TRUE(Eventually([&] { return pool->Stats().idle == 1; }));
    EXPECT_EQ(pool->Stats().open, 1);
    EXPECT_EQ(pool->Stats().waiting, 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1", {services::db::Text(app)}),
              "1");
}

}  // namespace
}  // namespace quorvalent
