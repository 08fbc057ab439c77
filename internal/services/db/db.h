#pragma once
// The one PostgreSQL connection pool of the process, on libpq in non-blocking mode, driven by
// the server's io_context: no thread ever blocks on the database.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/time.h"

namespace quorvalent::interfaces { class Env; }

namespace quorvalent::db {

// A parameter as sent: its text, or SQL null. The server infers the type from the context.
using Param = std::optional<std::string>;
using Params = std::vector<Param>;

Param Int(std::int64_t v);
Param Text(std::string v);
Param NullableInt(const std::optional<std::int64_t>& v);
Param Time(const Instant& t);  // RFC 3339 with the instant's offset
inline const char* const kNow = "NOW()";  // bound as text; read by the server as the transaction's start

enum class IsolationLevel { ReadCommitted };

// The rows of one statement. Values are read as text; a conversion error fails the read.
class Rows {
public:
    Rows();
    explicit Rows(void* pgresult);  // takes ownership of a PGresult
    Rows(Rows&&) noexcept;
    Rows& operator=(Rows&&) noexcept;
    ~Rows();

    int Size() const;
    int Columns() const;
    bool IsNull(int row, int col) const;
    std::string_view Text(int row, int col) const;

    Result<std::int64_t> GetInt(int row, int col) const;                 // null is an error
    Result<std::string> GetText(int row, int col) const;                 // null is an error
    Result<std::optional<std::int64_t>> GetNullInt(int row, int col) const;
    Result<Instant> GetTime(int row, int col) const;                     // null is an error

private:
    void* res_ = nullptr;
};

class Pool;

// An open transaction. It owns its connection: Commit returns the connection to the pool; a
// transaction destroyed without a commit is rolled back and its connection returned.
class Tx {
public:
    virtual ~Tx() = default;
    virtual boost::asio::awaitable<Result<Rows>> Query(std::string_view sql, Params params) = 0;
    virtual boost::asio::awaitable<Status> Commit() = 0;
};
using TxPtr = std::unique_ptr<Tx>;

struct PoolOptions {
    std::int64_t maxOpen = 0;             // <= 0: no limit
    std::int64_t maxIdle = 2;             // never above maxOpen when that is set
    std::int64_t maxLifetimeSeconds = 0;  // <= 0: unlimited
    std::int64_t maxIdleSeconds = 0;      // <= 0: unlimited
};

class Pool {
public:
    virtual ~Pool() = default;
    // One statement outside any transaction when tx is null, else inside it.
    virtual boost::asio::awaitable<Result<Rows>> Query(std::string_view sql, Params params, Tx* tx = nullptr) = 0;
    virtual boost::asio::awaitable<Result<TxPtr>> Begin(IsolationLevel level) = 0;
    virtual boost::asio::awaitable<Status> Ping() = 0;
};

// Builds the pool from the configuration and pings once; the ping's error text is the client's.
boost::asio::awaitable<Result<std::shared_ptr<Pool>>> Init(const interfaces::Env& env);

}  // namespace quorvalent::db
