#pragma once
// The one PostgreSQL connection pool of the process, on libpq in non-blocking mode, driven by
// the server's io_context: no thread ever blocks on the database.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/interfaces/tx.h"

namespace quorvalent::interfaces {
class Env;
}  // namespace quorvalent::interfaces

namespace quorvalent::services::db {

// A parameter as sent: its text, or SQL null. The server infers the type from the context.
using Param = std::optional<std::string>;
using Params = std::vector<Param>;

// Params from a list of values, for use inside co_await: g++ 12 cannot compile a braced list
// there ("array used as initializer"), so write co_await pool.Query(sql, db::Args(db::Int(id))).
template <class... P>
Params Args(P&&... p) {
    Params out;
    out.reserve(sizeof...(P));
    (out.emplace_back(std::forward<P>(p)), ...);
    return out;
}

Param Int(std::int64_t v);
Param Text(std::string v);
Param NullableInt(const std::optional<std::int64_t>& v);
// An array literal of integers ("{1,2,3}"), for "col = ANY($1)": one statement for a whole set.
Param IntArray(const std::vector<std::int64_t>& v);
Param Time(const Instant& t);             // RFC 3339 with the instant's offset
inline const char* const kNow = "NOW()";  // bound as text; read by the server as the transaction's start

using IsolationLevel = interfaces::IsolationLevel;

// The rows of one statement. Values are read as text; a conversion error fails the read.
// Times are read in the offset the server wrote them in (the session's time zone).
class Rows {
public:
    Rows();
    explicit Rows(void* pgresult);  // takes ownership of a PGresult
    Rows(Rows&&) noexcept;
    Rows& operator=(Rows&&) noexcept;
    ~Rows();

    int Size() const;
    int Columns() const;
    bool IsNull(int row, int col) const;            // also true outside the result
    std::string_view Text(int row, int col) const;  // "" for null or outside the result
    std::string_view CommandTag() const;            // "INSERT 0 1", "COMMIT", ...
    std::int64_t Affected() const;                  // rows an INSERT, UPDATE or DELETE touched

    Result<std::int64_t> GetInt(int row, int col) const;  // null is an error
    Result<std::string> GetText(int row, int col) const;  // null is an error
    Result<std::optional<std::int64_t>> GetNullInt(int row, int col) const;
    Result<std::optional<std::string>> GetNullText(int row, int col) const;
    Result<Instant> GetTime(int row, int col) const;  // null is an error

private:
    Error ScanError(int row, int col, std::string_view what) const;
    void* res_ = nullptr;
};

// An open transaction (interfaces/tx.h). It owns its connection: Commit returns the connection
// to the pool; a transaction destroyed without a commit is rolled back in the background (the
// destructor does not wait) and its connection returned. Statements run in it through
// Pool::Query, so that only the pool knows what a transaction holds.
using Tx = interfaces::Tx;
using TxPtr = interfaces::TxPtr;

// Where and as whom to connect. Empty values take libpq's defaults; a host that starts with "/"
// is a Unix socket directory.
struct ConnSettings {
    std::string host;
    std::string port;
    std::string dbname;
    std::string user;
    std::string password;
    std::string applicationName = "quorvalent";
};

// Every wait on the database is bounded, so that a hung or unreachable server fails requests
// instead of holding them. With the defaults one statement waits at most 5 s for a free
// connection, 5 s to open one and 20 s for its answer: about 30 s in all.
inline constexpr std::chrono::milliseconds kDefaultAcquireTimeout{5000};
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kDefaultStatementTimeout{15000};
// Longer than the statement time-out, so that the server's own cancellation normally comes first
// and the session stays usable; past it the server is taken as hung and the session dropped.
inline constexpr std::chrono::milliseconds kDefaultAnswerTimeout{20000};
// A session that took in an answer of this many bytes is closed rather than kept in the pool:
// libpq never shrinks the read buffer that the answer made it grow.
inline constexpr std::size_t kRetireAfterAnswerBytes = std::size_t{4} << 20;
// TCP keepalives on database sockets: a peer that vanished is noticed after about a minute.
inline constexpr int kKeepaliveIdleSeconds = 30;
inline constexpr int kKeepaliveIntervalSeconds = 10;
inline constexpr int kKeepaliveCount = 3;

struct PoolOptions {
    std::int64_t maxOpen = 0;             // <= 0: no limit
    std::int64_t maxIdle = 2;             // never above maxOpen when that is set; <= 0: keep none
    std::int64_t maxLifetimeSeconds = 0;  // <= 0: unlimited
    std::int64_t maxIdleSeconds = 0;      // <= 0: unlimited
    // Each connection prepares a statement text once and reuses it; the texts sent stay the same.
    bool prepareStatements = true;
    // A caller waiting at the open limit gives up after this with an HTTP 503 (Retry-After).
    std::chrono::milliseconds acquireTimeout = kDefaultAcquireTimeout;
    // Opening a connection, the name lookup and the log-in included.
    std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
    // The server's statement_timeout for every session; it cancels the statement (SQLSTATE 57014).
    std::chrono::milliseconds statementTimeout = kDefaultStatementTimeout;
    // How long the client waits for one statement's answer before it drops the session.
    std::chrono::milliseconds answerTimeout = kDefaultAnswerTimeout;
    // A zero duration above means no bound.
};

// The four configured limits, each taken only when greater than 0; the idle limit is then
// lowered to the open limit.
PoolOptions OptionsFromLimits(std::int64_t maxOpenConns, std::int64_t maxIdleConns, std::int64_t maxConnLifetime,
                              std::int64_t maxIdleConnLifetime);

struct PoolStats {
    std::int64_t open = 0;  // connected or connecting, idle or in use
    std::int64_t idle = 0;
    std::int64_t waiting = 0;  // callers queued for a connection
};

// Safe for concurrent use from every thread that runs its io_context. The pool must be destroyed
// before that io_context; it lives while any call on it is running.
struct Statement {
    std::string sql;
    Params params;
};

class Pool {
public:
    virtual ~Pool() = default;
    // One statement outside any transaction when tx is null, else inside it.
    virtual boost::asio::awaitable<Result<Rows>> Query(std::string_view sql, Params params, Tx* tx = nullptr) = 0;
    // Statements read at once, each on a connection of its own, all in one snapshot of the
    // database (as one REPEATABLE READ, READ ONLY transaction sees it): a large answer read in
    // parts takes about the time of its largest part. A part for which no connection is at hand
    // without waiting is read after the first, on its connection. Each part's rows go to `each`
    // on the thread that read them, with the part's index; parts of different connections may
    // be handed over at the same time on different threads. The first failure is the answer.
    using PartReader = std::function<Status(std::size_t part, const Rows& rows)>;
    virtual boost::asio::awaitable<Status> QueryInOneSnapshot(std::vector<Statement> parts, PartReader each) = 0;
    virtual boost::asio::awaitable<Result<TxPtr>> Begin(IsolationLevel level) = 0;
    virtual boost::asio::awaitable<Status> Ping() = 0;
    virtual PoolStats Stats() const = 0;
};

// The server's worker io_contexts, each run by one thread and outliving the pool. A connection
// taken by a request that runs on one of them is moved there, so that the request's database
// answers arrive on its own thread; with none, every connection stays on its pool's executor.
using Workers = std::vector<boost::asio::any_io_executor>;

// A pool on the given executor (an io_context's); it connects on first use.
std::shared_ptr<Pool> NewPool(boost::asio::any_io_executor ex, ConnSettings settings, PoolOptions options,
                              Workers workers = {});

// A pool on the calling coroutine's executor, pinged once; the ping's error text is the client's.
boost::asio::awaitable<Result<std::shared_ptr<Pool>>> Open(ConnSettings settings, PoolOptions options,
                                                           Workers workers = {});

// Builds the pool from the configuration and pings once; the ping's error text is the client's.
boost::asio::awaitable<Result<std::shared_ptr<Pool>>> Init(const interfaces::Env& env, Workers workers = {});

}  // namespace quorvalent::services::db
