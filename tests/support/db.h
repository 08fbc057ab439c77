#pragma once
// Test access to the PostgreSQL server that scripts/test.sh starts: every test executable gets a
// fresh database of its own, cloned from the template that holds the schema.
//
// The server is named by QV_PG_HOST, QV_PG_PORT, QV_PG_USER, QV_PG_PASSWORD (may be empty) and
// QV_PG_TEMPLATE. A database test fails, naming the reason, when they are missing or its database
// cannot be made: a suite that needs a database never passes without one.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/services/db/db.h"

namespace quorvalent::interfaces {
class Auth;
}  // namespace quorvalent::interfaces

namespace quorvalent::testing {

// The settings of this executable's own database, created on first call from the template and
// dropped when the process ends; nullopt (with the reason) when no server is configured or the
// clone fails.
const std::optional<services::db::ConnSettings>& TestDatabase(std::string* whyNot = nullptr);

// The maintenance connection of the test server named by the environment (and the template's
// name), or nullopt when the environment names none.
std::optional<services::db::ConnSettings> ServerFromEnvironment(std::string* templ = nullptr);
// A new database `dbname` cloned from `templ` (replacing one of that name), and its settings.
Result<services::db::ConnSettings> CloneTemplate(const services::db::ConnSettings& admin, const std::string& templ,
                                                 const std::string& dbname);
void DropDatabase(const services::db::ConnSettings& admin, const std::string& dbname);

// Fails the current test, with the reason, when there is no test database.
#define QV_REQUIRE_DB()                                                                      \
    do {                                                                                     \
        std::string qv_why_not_;                                                             \
        if (!::quorvalent::testing::TestDatabase(&qv_why_not_)) GTEST_FAIL() << qv_why_not_; \
    } while (0)

// The rows of a direct statement, as texts (nullopt for SQL null).
using SqlRows = std::vector<std::vector<std::optional<std::string>>>;

// Runs one statement (or several, without parameters) on a connection of its own, blocking: for
// setting up and checking from outside the pool under test. The error is the server's text.
Result<SqlRows> Sql(const services::db::ConnSettings& where, std::string_view sql,
                    const services::db::Params& params = {});

// Adds an account of that name (with a password hash that nothing matches) through `where` and
// returns a token for it made by `auth`: the token check accepts only tokens of existing accounts.
std::string TokenForNewUser(const interfaces::Auth& auth, const services::db::ConnSettings& where,
                            const std::string& name);

// Runs the awaitable on io from this thread until it completes, and returns its value; throws
// std::runtime_error when it has not completed within the timeout.
template <class T>
T RunSync(boost::asio::io_context& io, boost::asio::awaitable<T> aw,
          std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
        failure = e;
        if (!e) out.emplace(std::move(v));
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    io.restart();
    while (!done) {
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("RunSync: timed out");
        io.run_one_for(std::chrono::milliseconds(100));
        if (io.stopped()) io.restart();
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

inline void RunSync(boost::asio::io_context& io, boost::asio::awaitable<void> aw,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    io.restart();
    while (!done) {
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("RunSync: timed out");
        io.run_one_for(std::chrono::milliseconds(100));
        if (io.stopped()) io.restart();
    }
    if (failure) std::rethrow_exception(failure);
}

// A fixture with an io_context, the test database and pools on it. Pools made here are destroyed
// before the io_context.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const services::db::ConnSettings& Settings() const { return *settings_; }

    // A pool on io, pinged once (the test fails when the ping does).
    std::shared_ptr<services::db::Pool> OpenPool(services::db::PoolOptions options = {},
                                                 std::optional<services::db::ConnSettings> where = {});

    template <class T>
    T Run(boost::asio::awaitable<T> aw) {
        return RunSync(io, std::move(aw));
    }
    void Run(boost::asio::awaitable<void> aw) { RunSync(io, std::move(aw)); }

    // Sql() on the test database; fails the test on an error and returns no rows then.
    SqlRows MustSql(std::string_view sql, const services::db::Params& params = {});

    // Empties every table of the schema and restarts the ids, for tests that count rows.
    void ClearTables();

    boost::asio::io_context io;
    std::vector<std::shared_ptr<services::db::Pool>> pools_;

private:
    std::optional<services::db::ConnSettings> settings_;
};

}  // namespace quorvalent::testing
