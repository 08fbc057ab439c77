// The connection pool against a real server: limits, waiting in order, broken sessions,
// transactions left open, start-up failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "internal/services/db/db.h"
#include "support/db.h"

namespace quorvalent {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using testing::DbTest;
using namespace std::chrono_literals;

TEST(PoolOptionsTest, LimitsApplyOnlyWhenPositiveAndIdleNeverExceedsOpen) {
    struct Case {
        std::int64_t open, idle, life, idleLife;
        services::db::PoolOptions want;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {0, 2, 0, 0}},      {-1, -5, -3, -2, {0, 2, 0, 0}},
        {5, 10, 60, 30, {5, 5, 60, 30}}, {1, 0, 0, 0, {1, 1, 0, 0}},  // the default of 2 is lowered too
        {10, 3, 0, 7, {10, 3, 0, 7}},    {0, 50, 0, 0, {0, 50, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.open << " " << c.idle << " " << c.life << " " << c.idleLife);
        auto got = services::db::OptionsFromLimits(c.open, c.idle, c.life, c.idleLife);
        EXPECT_EQ(got.maxOpen, c.want.maxOpen);
        EXPECT_EQ(got.maxIdle, c.want.maxIdle);
        EXPECT_EQ(got.maxLifetimeSeconds, c.want.maxLifetimeSeconds);
        EXPECT_EQ(got.maxIdleSeconds, c.want.maxIdleSeconds);
    }
}

class PoolTest : public DbTest {
protected:
    // Settings with an application name of this test's own, to count its sessions on the server.
    services::db::ConnSettings Tagged(const std::string& app) {
        auto s = Settings();
        s.applicationName = app;
        return s;
    }

    std::int64_t ServerSessions(const std::string& app) {
        auto rows =
            MustSql("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1", {services::db::Text(app)});
        return rows.empty() ? -1 : std::stoll(*rows[0][0]);
    }

    // Waits (running io) until the server no longer lists the backend.
    bool WaitBackendGone(const std::string& pid) {
        for (int i = 0; i < 100; ++i) {
            auto rows = MustSql("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", {services::db::Text(pid)});
            if (!rows.empty() && rows[0][0] == "0") return true;
            io.restart();
            io.run_for(20ms);
        }
        return false;
    }

    void RunFor(std::chrono::milliseconds d) {
        io.restart();
        io.run_for(d);
    }

    // The first row of each part read in one snapshot, as texts.
    Result<std::vector<std::vector<std::string>>> Snapshot(services::db::Pool& pool,
                                                           const std::vector<std::string>& sql) {
        std::vector<services::db::Statement> parts;
        for (const auto& s : sql) parts.push_back({s, {}});
        std::vector<std::vector<std::string>> rows(sql.size());
        auto st = Run(pool.QueryInOneSnapshot(std::move(parts), [&rows](std::size_t i, const services::db::Rows& r) {
            for (int c = 0; c < r.Columns(); ++c) rows[i].emplace_back(r.Text(0, c));
            return Status{};
        }));
        if (!st) return Fail(std::move(st.error()));
        return rows;
    }

    static awaitable<std::string> BackendPid(services::db::Pool& pool, services::db::Tx* tx = nullptr) {
        auto r = co_await pool.Query("SELECT pg_backend_pid()", {}, tx);
        if (!r) co_return "error: " + r.error().message;
        co_return std::string(r->Text(0, 0));
    }

    template <class Pred>
    bool RunUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            io.run_one_for(10ms);
            if (io.stopped()) io.restart();
        }
        return true;
    }
};

TEST_F(PoolTest, ConnectsWithKeywordValuesSoAnEmptyPasswordKeepsTheDatabaseName) {
    // The test server trusts the socket: no password at all. A concatenated connection string
    // would have read the following "dbname=..." as the password.
    ASSERT_TRUE(Settings().password.empty());
    auto pool = OpenPool();
    auto r = Run(pool->Query("SELECT current_database()", {}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Text(0, 0), Settings().dbname);
}

TEST_F(PoolTest, PasswordWithBlanksAndQuotesLogsInOverTcpByHostName) {
    const std::string role = "qv_pw_" + std::to_string(::getpid());
    const std::string password = "two words ' and \\ and =";
    MustSql("DROP ROLE IF EXISTS " + role);
    // The role's password is set through a parameter-free statement: quote it for SQL here.
    std::string literal;
    for (char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
    MustSql("CREATE ROLE " + role + " LOGIN PASSWORD '" + literal + "'");

    // By name: the pool looks the name up itself and hands libpq the addresses.
    services::db::ConnSettings tcp = Settings();
    tcp.host = "localhost";
    tcp.user = role;
    tcp.password = password;
    auto ok = Run(services::db::Open(tcp, {}));
    ASSERT_TRUE(ok) << ok.error().message;
    auto who = Run((*ok)->Query("SELECT current_user, current_database()", {}));
    ASSERT_TRUE(who) << who.error().message;
    EXPECT_EQ(who->Text(0, 0), role);
    EXPECT_EQ(who->Text(0, 1), Settings().dbname);
    ok->reset();

    tcp.password = "two words";
    auto refused = Run(services::db::Open(tcp, {}));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("password authentication failed for user \"" + role + "\""),
              std::string::npos)
        << refused.error().message;
    MustSql("DROP ROLE " + role);
}

TEST_F(PoolTest, StartUpFailsWithTheClientsErrorText) {
    // A port nobody listens on: bind one, then close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    ::close(fd);

    struct Case {
        std::string host, port, wantPrefix, wantPart;
    };
    const Case cases[] = {
        {"127.0.0.1", port, "connection to server at \"127.0.0.1\", port " + port + " failed: ", "Connection refused"},
        {"no-such-host.invalid", "5432", "could not translate host name \"no-such-host.invalid\" to address: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        services::db::ConnSettings s = Settings();
        s.host = c.host;
        s.port = c.port;
        const auto started = std::chrono::steady_clock::now();
        auto r = Run(services::db::Open(s, {}));
        ASSERT_FALSE(r);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // one attempt, no retries
        EXPECT_EQ(r.error().message.rfind(c.wantPrefix, 0), 0u) << r.error().message;
        EXPECT_NE(r.error().message.find(c.wantPart), std::string::npos) << r.error().message;
        EXPECT_NE(r.error().message.back(), '\n');
        EXPECT_EQ(r.error().kind, Error::Kind::Unavailable);
    }
}

TEST_F(PoolTest, OpenLimitMakesTheExtraCallersWaitInOrder) {
    const std::string app = "qv_limit";
    auto pool = OpenPool({.maxOpen = 2, .maxIdle = 2}, Tagged(app));

    // Both connections busy in transactions; three more callers queue up behind them.
    auto tx1 = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    auto tx2 = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx1 && tx2);
    std::vector<int> finished;
    std::vector<std::string> results(3);
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> awaitable<void> {
                auto r = co_await pool->Query("SELECT $1::int", services::db::Args(services::db::Int(i)));
                results[i] = r ? std::string(r->Text(0, 0)) : "error: " + r.error().message;
                finished.push_back(i);
            },
            asio::detached);
        // Each caller must be in line before the next starts, to make the order observable.
        ASSERT_TRUE(RunUntil([&] { return pool->Stats().waiting == i + 1; }));
    }
    RunFor(200ms);
    EXPECT_TRUE(finished.empty()) << "a caller got a connection beyond the limit";
    EXPECT_EQ(ServerSessions(app), 2);

    // One connection comes back: the callers are served one after the other on it, in order.
    ASSERT_TRUE(Run((*tx1)->Commit()));
    ASSERT_TRUE(RunUntil([&] { return finished.size() == 3; }));
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(results, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(ServerSessions(app), 2);
    EXPECT_EQ(pool->Stats().open, 2);
    ASSERT_TRUE(Run((*tx2)->Commit()));
}

TEST_F(PoolTest, IdleLimitKeepsOnlySoManyConnections) {
    const std::string app = "qv_maxidle";
    auto pool = OpenPool({.maxOpen = 0, .maxIdle = 1}, Tagged(app));
    std::vector<services::db::TxPtr> txs;
    for (int i = 0; i < 3; ++i) {
        auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
        ASSERT_TRUE(tx) << tx.error().message;
        txs.push_back(std::move(*tx));
    }
    EXPECT_EQ(pool->Stats().open, 3);
    for (auto& tx : txs) ASSERT_TRUE(Run(tx->Commit()));
    EXPECT_EQ(pool->Stats().open, 1);
    EXPECT_EQ(pool->Stats().idle, 1);
    ASSERT_TRUE(RunUntil([&] { return ServerSessions(app) == 1; }));
}

TEST_F(PoolTest, IdleTimeAndLifetimeRetireConnections) {
    struct Case {
        const char* name;
        services::db::PoolOptions options;
    };
    const Case cases[] = {
        {"idle", {.maxIdle = 2, .maxIdleSeconds = 1}},
        {"lifetime", {.maxIdle = 2, .maxLifetimeSeconds = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string app = std::string("qv_retire_") + c.name;
        auto pool = OpenPool(c.options, Tagged(app));
        const std::string first = Run(BackendPid(*pool));
        EXPECT_EQ(pool->Stats().idle, 1);
        RunFor(600ms);
        EXPECT_EQ(pool->Stats().idle, 1) << "retired too early";
        RunFor(900ms);
        EXPECT_EQ(pool->Stats().open, 0);
        EXPECT_TRUE(WaitBackendGone(first));
        const std::string second = Run(BackendPid(*pool));
        EXPECT_NE(second, first);
        EXPECT_EQ(second.rfind("error", 0), std::string::npos) << second;
    }
}

TEST_F(PoolTest, LifetimeEndsAConnectionWhenItComesBackTooOld) {
    auto pool = OpenPool({.maxIdle = 2, .maxLifetimeSeconds = 1});
    auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx);
    const std::string pid = Run(BackendPid(*pool, tx->get()));
    std::this_thread::sleep_for(1100ms);  // held past its lifetime, and not interrupted
    auto still = Run(pool->Query("SELECT 1", {}, tx->get()));
    EXPECT_TRUE(still) << still.error().message;
    ASSERT_TRUE(Run((*tx)->Commit()));
    EXPECT_EQ(pool->Stats().open, 0);
    EXPECT_TRUE(WaitBackendGone(pid));
}

TEST_F(PoolTest, TerminatedBackendIsReplacedForTheNextStatement) {
    auto pool = OpenPool({.maxOpen = 1});
    const std::string idlePid = Run(BackendPid(*pool));
    // Waits until the backend has exited, so its socket is closed when the pool looks.
    MustSql("SELECT pg_terminate_backend($1::int, 5000)", {services::db::Text(idlePid)});
    const std::string next = Run(BackendPid(*pool));
    EXPECT_NE(next, idlePid);
    EXPECT_EQ(next.rfind("error", 0), std::string::npos) << next;

    // Terminated while in use: that statement fails with the client's text, the next succeeds.
    auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx);
    MustSql("SELECT pg_terminate_backend($1::int, 5000)", {services::db::Text(next)});
    auto failed = Run(pool->Query("SELECT 1", {}, tx->get()));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.empty());
    tx->reset();
    const std::string after = Run(BackendPid(*pool));
    EXPECT_EQ(after.rfind("error", 0), std::string::npos) << after;
    EXPECT_NE(after, next);
    EXPECT_EQ(pool->Stats().open, 1);
}

TEST_F(PoolTest, DroppedTransactionIsRolledBackAndItsConnectionReturned) {
    MustSql("INSERT INTO tag (title, style) VALUES ('locked', 's')");
    const std::string app = "qv_rollback";
    auto pool = OpenPool({.maxOpen = 1}, Tagged(app));

    struct Case {
        const char* name;
        bool failStatement;  // leave the transaction failed rather than merely open
    };
    for (const Case c : {Case{"open", false}, Case{"failed", true}}) {
        SCOPED_TRACE(c.name);
        auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
        ASSERT_TRUE(tx);
        ASSERT_TRUE(Run(pool->Query("INSERT INTO tag (title, style) VALUES ($1, 's')",
                                    {services::db::Text("uncommitted")}, tx->get())));
        ASSERT_TRUE(Run(pool->Query("UPDATE tag SET style = 'x' WHERE title = 'locked'", {}, tx->get())));
        if (c.failStatement) {
            ASSERT_FALSE(Run(pool->Query("SELECT 1/0", {}, tx->get())));
        }
        // Invisible to others while open, and to this pool's own reads outside it.
        EXPECT_EQ(MustSql("SELECT count(*) FROM tag WHERE title = 'uncommitted'")[0][0], "0");
        tx->reset();  // a failed request: nobody commits

        // With one connection allowed, this read needs the very connection the transaction had.
        auto count = Run(pool->Query("SELECT count(*) FROM tag WHERE title = $1", {services::db::Text("uncommitted")}));
        ASSERT_TRUE(count) << count.error().message;
        EXPECT_EQ(count->Text(0, 0), "0");
        auto state = Run(pool->Query("SELECT state FROM pg_stat_activity WHERE pid = pg_backend_pid()", {}));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->Text(0, 0), "active");  // running this statement, not "idle in transaction"
        EXPECT_EQ(pool->Stats().open, 1);
        // Its row lock is gone too.
        EXPECT_EQ(MustSql("SET lock_timeout = '2s'; UPDATE tag SET style = 'y' WHERE title = 'locked'").size(), 0u);
    }
    EXPECT_EQ(ServerSessions(app), 1);
}

TEST_F(PoolTest, CommitReportsTheFailureOfATransactionThatCouldNotCommit) {
    auto pool = OpenPool({.maxOpen = 1});
    auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx);
    ASSERT_TRUE(Run(pool->Query("INSERT INTO tag (title, style) VALUES ('lost', 's')", {}, tx->get())));
    ASSERT_FALSE(Run(pool->Query("SELECT * FROM no_such_table", {}, tx->get())));
    auto st = Run((*tx)->Commit());
    ASSERT_FALSE(st);
    EXPECT_EQ(MustSql("SELECT count(*) FROM tag WHERE title = 'lost'")[0][0], "0");

    // Committed or failed, the transaction is over: no statement runs in it any more.
    auto again = Run(pool->Query("SELECT 1", {}, tx->get()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "sql: transaction has already been committed or rolled back");
    EXPECT_FALSE(Run((*tx)->Commit()));
    EXPECT_TRUE(Run(pool->Query("SELECT 1", {})));
}

TEST_F(PoolTest, TransactionsBeginWithTheirFirstStatement) {
    const std::string app = "qv_first";
    auto pool = OpenPool({.maxOpen = 1}, Tagged(app));

    // The first statement fails: the transaction is failed, not skipped, and nothing of it stays.
    for (bool prepared : {false, true}) {  // the statement's first use on the connection, then a reuse
        SCOPED_TRACE(prepared ? "prepared before" : "prepared now");
        auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
        ASSERT_TRUE(tx);
        auto bad = Run(
            pool->Query("INSERT INTO tag (title, style) VALUES ($1, NULL)", {services::db::Text("first")}, tx->get()));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().sqlstate, "23502");
        auto next = Run(pool->Query("INSERT INTO tag (title, style) VALUES ('second', 's')", {}, tx->get()));
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().sqlstate, "25P02");  // in a failed transaction, not on its own
        EXPECT_FALSE(Run((*tx)->Commit()));
        EXPECT_EQ(MustSql("SELECT count(*) FROM tag WHERE title IN ('first', 'second')")[0][0], "0");
        auto state = Run(pool->Query("SELECT state FROM pg_stat_activity WHERE pid = pg_backend_pid()", {}));
        ASSERT_TRUE(state) << state.error().message;
        EXPECT_EQ(state->Text(0, 0), "active");
    }

    // A first statement refused before it was sent leaves the BEGIN to the next one, which still
    // runs inside the transaction.
    {
        auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
        ASSERT_TRUE(tx);
        ASSERT_FALSE(Run(pool->Query("INSERT INTO tag (title, style) VALUES ($1, 's')",
                                     {services::db::Text(std::string("a\0b", 3))}, tx->get())));
        ASSERT_TRUE(Run(pool->Query("INSERT INTO tag (title, style) VALUES ('unsent', 's')", {}, tx->get())));
        tx->reset();
        EXPECT_EQ(MustSql("SELECT count(*) FROM tag WHERE title = 'unsent'")[0][0], "0");
    }

    // A transaction in which nothing ran commits, and its connection serves the next caller.
    auto empty = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(Run((*empty)->Commit()));
    EXPECT_FALSE(Run((*empty)->Commit()));
    EXPECT_TRUE(Run(pool->Query("SELECT 1", {})));

    // A committed transaction's first statement is kept with the rest.
    auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx);
    auto id = Run(pool->Query("INSERT INTO tag (title, style) VALUES ($1, 's') RETURNING id",
                              {services::db::Text("kept")}, tx->get()));
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(Run(pool->Query("UPDATE tag SET style = 'k' WHERE id = $1",
                                {services::db::Text(std::string(id->Text(0, 0)))}, tx->get())));
    ASSERT_TRUE(Run((*tx)->Commit()));
    EXPECT_EQ(MustSql("SELECT style FROM tag WHERE title = 'kept'")[0][0], "k");
    EXPECT_EQ(ServerSessions(app), 1);
}

TEST_F(PoolTest, BadStatementsAnswerWithErrorsAndLeaveTheConnectionUsable) {
    auto pool = OpenPool({.maxOpen = 1});
    struct Case {
        const char* sql;
        services::db::Params params;
        std::string wantState;  // empty: an error of this client
        std::string wantText;
    };
    const Case cases[] = {
        {"SELEC 1", {}, "42601", "syntax error at or near \"SELEC\""},
        {"SELECT $1::int", {services::db::Text("abc")}, "22P02", "invalid input syntax for type integer: \"abc\""},
        {"SELECT $1::int", {}, "08P01", "bind message supplies 0 parameters, but prepared statement"},
        {"SELECT $1",
         {services::db::Text(std::string("a\0b", 3))},
         "",
         "invalid byte sequence for encoding \"UTF8\": 0x00"},
        {"SELECT 1; SELECT 2", {}, "42601", "cannot insert multiple commands into a prepared statement"},
        {"COPY (SELECT 1) TO STDOUT", {}, "", "COPY is not supported by this client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = Run(pool->Query(c.sql, c.params));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().sqlstate, c.wantState);
        EXPECT_EQ(r.error().kind, Error::Kind::Internal);  // the repositories classify SQLSTATEs
        EXPECT_EQ(r.error().message.rfind(c.wantText, 0), 0u) << r.error().message;
        auto ok = Run(pool->Query("SELECT 2", {}));
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(ok->Text(0, 0), "2");
    }
}

TEST_F(PoolTest, StatementsRunTheSameWithAndWithoutPreparing) {
    for (bool prepare : {true, false}) {
        SCOPED_TRACE(prepare);
        auto pool = OpenPool({.maxOpen = 1, .prepareStatements = prepare});
        const std::string sql = "SELECT $1::bigint * 2, $2::text IS NULL";
        for (int i = 0; i < 3; ++i) {
            auto r = Run(pool->Query(sql, {services::db::Int(21 + i), std::nullopt}));
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->Text(0, 0), std::to_string(2 * (21 + i)));
            EXPECT_EQ(r->Text(0, 1), "t");
        }
        // Prepared once on the connection and reused, under its unchanged text.
        auto prepared = Run(
            pool->Query("SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", {services::db::Text(sql)}));
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->Text(0, 0), prepare ? "1" : "0");
        // A session that forgot its prepared statements still runs them.
        ASSERT_TRUE(Run(pool->Query("DISCARD ALL", {})));
        auto again = Run(pool->Query(sql, {services::db::Int(1), services::db::Text("x")}));
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->Text(0, 1), "f");
    }
}

// Parts read on several connections see one state of the database, even while another
// session commits between them; with one connection allowed they are read one after the other.
TEST_F(PoolTest, PartsReadInOneSnapshotSeeOneStateWhileWritesGoOn) {
    MustSql("CREATE TABLE snap_rows (n int)");
    auto writer = OpenPool({.maxOpen = 1});
    bool writing = true;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            while (writing) (void)co_await writer->Query("INSERT INTO snap_rows VALUES (1)", {});
        },
        asio::detached);
    const std::string part =
        "SELECT pg_current_snapshot()::text, (SELECT count(*) FROM snap_rows), "
        "current_setting('transaction_isolation'), "
        "current_setting('transaction_read_only'), pg_backend_pid()";
    for (std::int64_t maxOpen : {0, 1}) {
        SCOPED_TRACE(maxOpen);
        auto pool = OpenPool({.maxOpen = maxOpen});
        std::set<std::string> counts;
        for (int round = 0; round < 10; ++round) {
            auto parts = Snapshot(*pool, std::vector<std::string>(4, part));
            ASSERT_TRUE(parts) << parts.error().message;
            ASSERT_EQ(parts->size(), 4u);
            std::set<std::string> backends;
            for (const auto& row : *parts) {
                ASSERT_EQ(row.size(), 5u);
                EXPECT_EQ(row[0], (*parts)[0][0]);  // the snapshot
                EXPECT_EQ(row[1], (*parts)[0][1]);  // what it counts
                EXPECT_EQ(row[2], "repeatable read");
                EXPECT_EQ(row[3], "on");
                backends.insert(row[4]);
            }
            counts.insert((*parts)[0][1]);
            EXPECT_EQ(backends.size(), maxOpen == 1 ? 1u : 4u);
        }
        EXPECT_GT(counts.size(), 1u) << "the writer committed nothing between the reads";
        // A failed part fails the read; the connections stay usable and none is left open.
        auto bad = Snapshot(*pool, {part, "SELECT 1/0", part});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().sqlstate, "22012");
        RunFor(100ms);  // the read-only transactions are rolled back off the caller's path
        auto again = Snapshot(*pool, {"SELECT 7", "SELECT 8"});
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ((*again)[1][0], "8");
        if (maxOpen == 1) {
            EXPECT_EQ(pool->Stats().open, 1);
        }
    }
    writing = false;
    RunFor(100ms);
}

TEST_F(PoolTest, ManyThreadsShareOnePoolWithinItsLimit) {
    const std::string app = "qv_threads";
    auto pool = OpenPool({.maxOpen = 3, .maxIdle = 3}, Tagged(app));
    constexpr int kTasks = 300;
    std::atomic<int> ok{0}, failed{0}, done{0};
    std::atomic<std::int64_t> maxOpen{0};
    std::string firstError;
    std::mutex mu;
    for (int i = 0; i < kTasks; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> awaitable<void> {
                Status st;
                if (i % 3 == 0) {
                    auto tx = co_await pool->Begin(services::db::IsolationLevel::ReadCommitted);
                    if (!tx) {
                        st = Fail(tx.error());
                    } else {
                        auto r = co_await pool->Query("SELECT $1::int + 1", services::db::Args(services::db::Int(i)),
                                                      tx->get());
                        if (!r) st = Fail(r.error());
                        else if (i % 2 == 0) st = co_await (*tx)->Commit();  // odd ones are dropped
                    }
                } else {
                    auto r = co_await pool->Query("SELECT $1::int", services::db::Args(services::db::Int(i)));
                    if (!r) st = Fail(r.error());
                    else if (r->Text(0, 0) != std::to_string(i)) st = Fail(Error::Plain("wrong row"));
                }
                std::int64_t open = pool->Stats().open;
                for (auto seen = maxOpen.load(); open > seen && !maxOpen.compare_exchange_weak(seen, open);) {
                }
                if (st) {
                    ++ok;
                } else {
                    std::lock_guard lk(mu);
                    if (firstError.empty()) firstError = st.error().message;
                    ++failed;
                }
                ++done;
            },
            asio::detached);
    }
    io.restart();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (done.load() < kTasks) io.run_one_for(10ms);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kTasks) << firstError;
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(maxOpen.load(), 3);
    EXPECT_LE(ServerSessions(app), 3);
}

// ---- Every wait on the database is bounded

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(PoolTest, CallersAtTheOpenLimitWaitOnlySoLongThenGet503) {
    auto pool = OpenPool({.maxOpen = 1, .acquireTimeout = 300ms});
    auto held = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(held);
    ASSERT_TRUE(Run(pool->Query("SELECT 1", {}, held->get())));

    // Nobody returns the connection: the caller gives up at its bound, with a 503 to retry.
    const auto began = Clock::now();
    auto r = Run(pool->Query("SELECT 1", {}));
    const auto waited = MsSince(began);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().HttpStatus(), 503);
    EXPECT_EQ(r.error().message, "the database is busy: no connection came free within 300ms");
    EXPECT_EQ(r.error().retryAfter, 1);
    EXPECT_GE(waited, 280);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(pool->Stats().waiting, 0);

    // A caller whose connection comes back within its bound is served on it, and its timer does
    // not end a later wait.
    std::optional<Result<services::db::Rows>> served;
    asio::co_spawn(
        io, [&]() -> awaitable<void> { served = co_await pool->Query("SELECT 2", {}); }, asio::detached);
    ASSERT_TRUE(RunUntil([&] { return pool->Stats().waiting == 1; }));
    RunFor(100ms);
    ASSERT_TRUE(Run((*held)->Commit()));
    ASSERT_TRUE(RunUntil([&] { return served.has_value(); }));
    ASSERT_TRUE(*served) << (*served).error().message;
    EXPECT_EQ((*served)->Text(0, 0), "2");
    RunFor(400ms);
    EXPECT_TRUE(Run(pool->Query("SELECT 3", {})));
    EXPECT_EQ(pool->Stats().open, 1);
}

TEST_F(PoolTest, TheServerCancelsAStatementPastTheStatementTimeOut) {
    auto pool = OpenPool({.maxOpen = 1, .statementTimeout = 200ms});
    const std::string pid = Run(BackendPid(*pool));
    const auto began = Clock::now();
    auto r = Run(pool->Query("SELECT pg_sleep(10)", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sqlstate, "57014");  // query_canceled
    EXPECT_LT(MsSince(began), 3000);
    // The session survives: the next statement runs on the same backend.
    EXPECT_EQ(Run(BackendPid(*pool)), pid);
}

// A stopped backend keeps its socket open but never answers, like a hung server or a network that
// drops everything: the client gives up on it and opens a fresh session for the next statement.
TEST_F(PoolTest, AHungServerIsGivenUpAfterTheAnswerBound) {
    auto pool = OpenPool({.maxOpen = 1, .statementTimeout = 0ms, .answerTimeout = 300ms});
    const std::string pid = Run(BackendPid(*pool));
    const pid_t backend = std::stoi(pid);
    ASSERT_EQ(::kill(backend, SIGSTOP), 0) << std::strerror(errno);
    struct Resume {
        pid_t p;
        ~Resume() { ::kill(p, SIGCONT); }
    } resume{backend};

    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "transaction" : "statement");
        const auto began = Clock::now();
        Result<services::db::Rows> r;
        if (inTransaction) {
            auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
            ASSERT_TRUE(tx) << tx.error().message;
            r = Run(pool->Query("SELECT 1", {}, tx->get()));
        } else {
            r = Run(pool->Query("SELECT 1", {}));
        }
        const auto waited = MsSince(began);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "the database did not answer within 300ms");
        EXPECT_GE(waited, 280);
        EXPECT_LT(waited, 2000);
        if (!inTransaction) {
            // The next caller gets a new session, while the old backend is still stopped.
            const std::string next = Run(BackendPid(*pool));
            EXPECT_NE(next, pid);
            EXPECT_EQ(next.rfind("error", 0), std::string::npos) << next;
            ASSERT_EQ(::kill(std::stoi(next), SIGSTOP), 0);
            resume.p = std::stoi(next);
            ::kill(backend, SIGCONT);
        }
    }
}

// Listening but never answering (a port whose server is stuck): the connect is given up.
TEST_F(PoolTest, ConnectingToAServerThatNeverAnswersEndsAtTheConnectTimeOut) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);  // the kernel completes the handshake; nobody reads
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    services::db::ConnSettings s = Settings();
    s.host = "127.0.0.1";
    s.port = std::to_string(ntohs(addr.sin_port));

    const auto began = Clock::now();
    auto r = Run(services::db::Open(s, {.connectTimeout = 300ms}));
    const auto waited = MsSince(began);
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "could not connect to the database within 300ms");
    EXPECT_GE(waited, 280);
    EXPECT_LT(waited, 2000);
}

TEST_F(PoolTest, TcpSessionsCarryKeepalives) {
    const std::string role = "qv_ka_" + std::to_string(::getpid());
    MustSql("DROP ROLE IF EXISTS " + role);
    MustSql("CREATE ROLE " + role + " LOGIN PASSWORD 'ka'");
    services::db::ConnSettings tcp = Settings();
    tcp.host = "127.0.0.1";
    tcp.user = role;
    tcp.password = "ka";
    auto pool = OpenPool({}, tcp);

    // Every socket of this process that leads to the server's port: there is the pool's one.
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            std::to_string(ntohs(peer.sin_port)) != tcp.port)
            continue;
        ++found;
        auto opt = [&](int level, int name) {
            int v = -1;
            socklen_t n = sizeof v;
            ::getsockopt(fd, level, name, &v, &n);
            return v;
        };
        EXPECT_EQ(opt(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPIDLE), services::db::kKeepaliveIdleSeconds);
        EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPINTVL), services::db::kKeepaliveIntervalSeconds);
        EXPECT_EQ(opt(IPPROTO_TCP, TCP_KEEPCNT), services::db::kKeepaliveCount);
    }
    EXPECT_EQ(found, 1);
    pool.reset();
    pools_.clear();
    MustSql("DROP ROLE " + role);
}

}  // namespace
}  // namespace quorvalent
