// The connection pool: libpq connections in non-blocking mode whose sockets are watched by the
// io_context, handed to callers in the order they asked, with the open, idle and lifetime limits.
#include "internal/services/db/db.h"

#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "internal/core/telemetry.h"
#include "internal/interfaces/env.h"

namespace quorvalent::services::db {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxPreparedPerConn = 256;
// Statements of one worker sent together in one pipeline at most: a slow one delays the others
// of its batch, so batches stay small.
constexpr std::size_t kMaxBatch = 16;
// A batch is cut once its statements and parameters reach this many bytes, so it holds less than
// twice that: what it sends fits in the sockets' buffers, and sending never waits for the server to
// read while the server waits for us to read its answers. A larger statement goes out alone, as
// one statement at a time never fills both ways.
constexpr std::size_t kMaxBatchBytes = std::size_t{16} << 10;
const char* const kNoneFree = "no connection is free";
const char* const kTxDone = "sql: transaction has already been committed or rolled back";

std::string TrimTrailingNewlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

Error ConnectionError(PGconn* pg) {
    std::string msg = pg ? TrimTrailingNewlines(PQerrorMessage(pg)) : std::string();
    if (msg.empty()) msg = "connection to the database lost";
    return Error::Of(Error::Kind::Unavailable, std::move(msg));
}

// A server error keeps its primary message and SQLSTATE; an error that libpq made itself (a lost
// connection) has no SQLSTATE, keeps libpq's whole text and means the database is out of reach.
Error ResultError(const PGresult* res, PGconn* pg) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (state && *state && primary) return Error::Postgres(primary, state);
    const char* msg = PQresultErrorMessage(res);
    if (msg && *msg) return Error::Of(Error::Kind::Unavailable, TrimTrailingNewlines(msg));
    return ConnectionError(pg);
}

struct Conn {
    PGconn* pg = nullptr;
    asio::posix::stream_descriptor sock;
    Clock::time_point created = Clock::now();
    Clock::time_point idleSince = created;
    std::unordered_map<std::string, std::string> prepared;  // statement text -> statement name
    int nextStatement = 0;
    bool broken = false;
    // It took in a large answer: libpq keeps its read buffer as large as the most it ever read at
    // once, for the life of the session, so the session is closed when released instead of kept.
    bool retire = false;

    Conn(const asio::any_io_executor& ex, PGconn* p) : pg(p), sock(ex) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    // Moves the socket's readiness waits to the io_context of `ex` (a worker's), so that a request
    // served by one thread finds its database answers on that same thread instead of another one's.
    void Bind(const asio::any_io_executor& ex) {
        if (!sock.is_open() || sock.get_executor() == ex) return;
        const int fd = sock.release();
        sock = asio::posix::stream_descriptor(ex, fd);
    }
    ~Conn() {
        // libpq owns the socket: take it out of the reactor before libpq closes it.
        if (sock.is_open()) sock.release();
        if (pg) PQfinish(pg);
    }
};
using ConnPtr = std::unique_ptr<Conn>;

// Notices are not for the log; a FATAL one means the server is ending this session.
void OnNotice(void* arg, const PGresult* res) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC"))
        static_cast<Conn*>(arg)->broken = true;
}

// "20s", "300ms": for error texts.
std::string DurationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// The moment a wait of `limit` from now ends; none when the limit is zero.
std::optional<Clock::time_point> DeadlineAfter(std::chrono::milliseconds limit) {
    if (limit <= std::chrono::milliseconds::zero()) return std::nullopt;
    return Clock::now() + limit;
}

enum class Ready { Yes, Failed, TimedOut };

// Waits until the socket is ready, but not past the deadline. The timer runs on the waiting
// coroutine's own executor, and its shared state tells it whether the wait is still going on, so
// that a timer that fires late never touches a socket that is gone.
awaitable<Ready> WaitReady(asio::posix::stream_descriptor& d, asio::posix::stream_descriptor::wait_type w,
                           std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        auto [ec] = co_await d.async_wait(w, asio::as_tuple(use_awaitable));
        co_return ec ? Ready::Failed : Ready::Yes;
    }
    if (Clock::now() >= *deadline) co_return Ready::TimedOut;
    struct State {
        bool done = false;
        bool fired = false;
    };
    auto state = std::make_shared<State>();
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    timer.async_wait([state, &d](boost::system::error_code ec) {
        if (ec || state->done) return;
        state->fired = true;
        d.cancel();
    });
    auto [ec] = co_await d.async_wait(w, asio::as_tuple(use_awaitable));
    state->done = true;
    if (state->fired) co_return Ready::TimedOut;
    co_return ec ? Ready::Failed : Ready::Yes;
}

// A server that stopped answering: the session is dropped, since its state is unknown.
Error NoAnswer(std::chrono::milliseconds limit) {
    return Error::Of(Error::Kind::Unavailable, "the database did not answer within " + DurationText(limit));
}

// True when an idle connection can still be used: a server that ended the session (restart,
// pg_terminate_backend) has closed the socket, which shows here without blocking.
bool Alive(Conn& c) {
    if (c.broken || PQstatus(c.pg) != CONNECTION_OK) return false;
    pollfd p{PQsocket(c.pg), static_cast<short>(POLLIN | POLLRDHUP), 0};
    int r = 0;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    if (r == 0) return true;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return false;
    if (p.revents & POLLIN) {
        if (!PQconsumeInput(c.pg)) return false;
        PQisBusy(c.pg);  // parses what arrived; a FATAL notice marks the connection broken
    }
    return !c.broken && PQstatus(c.pg) == CONNECTION_OK;
}

// Sends what libpq buffered, within the deadline; the error when the session broke meanwhile.
// Waiting for write alone cannot deadlock: what is sent at once is one statement or a batch that
// fits in the sockets' buffers (kMaxBatchBytes), and libpq reads whenever a send would block.
awaitable<std::optional<Error>> Flush(Conn& c, std::optional<Clock::time_point> deadline,
                                      std::chrono::milliseconds limit) {
    for (;;) {
        const int f = PQflush(c.pg);
        if (f == 0) co_return std::nullopt;
        const Ready ready =
            f < 0 ? Ready::Failed : co_await WaitReady(c.sock, asio::posix::stream_descriptor::wait_write, deadline);
        // Reading here keeps libpq's view of the input current.
        if (ready != Ready::Yes || !PQconsumeInput(c.pg)) {
            c.broken = true;
            co_return ready == Ready::TimedOut ? NoAnswer(limit) : ConnectionError(c.pg);
        }
    }
}

// Reads the results of one statement: up to the end of its results or, `pipelined`, up to its sync
// point, after which the connection is still in pipeline mode. The answer is the last rows or the
// first failure. `prepares`: its first result is its preparation's, whose failure is then the
// answer (and is told in prepareFailed). The connection is drained on every path, so it can be
// reused unless it broke; past the deadline the session is broken.
awaitable<Result<Rows>> ReadAnswer(Conn& c, std::optional<Clock::time_point> deadline, std::chrono::milliseconds limit,
                                   bool pipelined, bool prepares = false, bool* prepareFailed = nullptr) {
    std::optional<Error> failure;
    Rows ok;
    int commandsDone = 0;
    bool first = true;
    for (;;) {
        while (!PQisBusy(c.pg)) {
            PGresult* r = PQgetResult(c.pg);
            // One command done, another or the sync point follows: a segment here holds two at most.
            if (!r && pipelined && PQstatus(c.pg) == CONNECTION_OK && ++commandsDone <= 2) continue;
            if (!r || (pipelined && PQresultStatus(r) == PGRES_PIPELINE_SYNC)) {
                if (r) PQclear(r);
                else if (pipelined) c.broken = true;  // ended without its sync point: the session's state is unknown
                if (PQstatus(c.pg) != CONNECTION_OK) c.broken = true;
                if (failure) co_return Fail(std::move(*failure));
                co_return std::move(ok);
            }
            const bool preparation = prepares && first;
            first = false;
            switch (PQresultStatus(r)) {
                case PGRES_PIPELINE_ABORTED:  // skipped after an earlier failure, which is the answer
                    PQclear(r);
                    break;
                case PGRES_FATAL_ERROR:
                case PGRES_BAD_RESPONSE:
                case PGRES_NONFATAL_ERROR:
                    if (preparation && prepareFailed) *prepareFailed = true;
                    if (!failure) failure = ResultError(r, c.pg);
                    PQclear(r);
                    break;
                case PGRES_COPY_IN:
                case PGRES_COPY_OUT:
                case PGRES_COPY_BOTH:
                    PQclear(r);
                    c.broken = true;  // a copy stream cannot be driven here; drop the session
                    co_return Fail(Error::Plain("COPY is not supported by this client"));
                default:
                    if (preparation) {
                        PQclear(r);
                        break;
                    }
                    if (PQresultMemorySize(r) >= kRetireAfterAnswerBytes) c.retire = true;
                    ok = Rows(r);
            }
        }
        const Ready ready = co_await WaitReady(c.sock, asio::posix::stream_descriptor::wait_read, deadline);
        if (ready == Ready::TimedOut) {
            c.broken = true;
            co_return Fail(NoAnswer(limit));
        }
        if (ready != Ready::Yes || !PQconsumeInput(c.pg)) {
            c.broken = true;
            if (failure) co_return Fail(std::move(*failure));
            co_return Fail(ConnectionError(c.pg));
        }
    }
}

// Sends what libpq buffered, then reads the statement's answer. `pipelined`: the statements were
// sent in pipeline mode and end with one sync point; the connection then leaves pipeline mode.
// `limit`: how long the answer may take in all (zero: no bound).
awaitable<Result<Rows>> Collect(Conn& c, std::chrono::milliseconds limit, bool pipelined = false) {
    const auto deadline = DeadlineAfter(limit);
    if (auto lost = co_await Flush(c, deadline, limit)) co_return Fail(std::move(*lost));
    auto r = co_await ReadAnswer(c, deadline, limit, pipelined);
    if (pipelined && !c.broken && !PQexitPipelineMode(c.pg)) c.broken = true;
    co_return r;
}

Result<Rows> SendFailed(Conn& c) {
    if (PQstatus(c.pg) != CONNECTION_OK) c.broken = true;
    return Fail(ConnectionError(c.pg));
}

bool NeedsLookup(const std::string& host) {
    if (host.empty() || host[0] == '/' || host[0] == '@' || host.find(',') != std::string::npos) return false;
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return static_cast<bool>(ec);
}

std::string LookupErrorText(const boost::system::error_code& ec) {
    if (ec == asio::error::host_not_found) return gai_strerror(EAI_NONAME);
    if (ec == asio::error::host_not_found_try_again) return gai_strerror(EAI_AGAIN);
    return ec.message();
}

// A name lookup that the caller stops waiting for at the deadline (none: timed out). A lookup in
// progress cannot be cancelled, so it finishes in the background and its result is dropped.
awaitable<std::optional<std::pair<boost::system::error_code, asio::ip::tcp::resolver::results_type>>> Resolve(
    const std::string& host, std::optional<Clock::time_point> deadline) {
    const auto ex = co_await asio::this_coro::executor;
    struct Lookup {
        explicit Lookup(const asio::any_io_executor& e) : resolver(e), wake(e) {}
        asio::ip::tcp::resolver resolver;
        asio::steady_timer wake;
        bool done = false;
        boost::system::error_code ec;
        asio::ip::tcp::resolver::results_type results;
    };
    auto l = std::make_shared<Lookup>(ex);
    if (deadline) l->wake.expires_at(*deadline);
    else l->wake.expires_at(Clock::time_point::max());
    l->resolver.async_resolve(host, "", [l](boost::system::error_code ec, asio::ip::tcp::resolver::results_type r) {
        l->done = true;
        l->ec = ec;
        l->results = std::move(r);
        l->wake.cancel();
    });
    co_await l->wake.async_wait(asio::as_tuple(use_awaitable));
    if (!l->done) co_return std::nullopt;
    co_return std::pair{l->ec, std::move(l->results)};
}

// Lends libpq's socket to the reactor for one wait; libpq keeps owning it.
struct BorrowedSocket {
    asio::posix::stream_descriptor d;
    explicit BorrowedSocket(const asio::any_io_executor& ex) : d(ex) {}
    ~BorrowedSocket() {
        if (d.is_open()) d.release();
    }
};

const Params kNoParams;

// Refuses what the server could not take as sent, before anything is sent.
std::optional<Error> BadParams(const Params& params) {
    if (params.size() > 65535) return Error::Plain("too many parameters: " + std::to_string(params.size()));
    for (const auto& p : params)
        // A text parameter ends at its first NUL byte; refuse it rather than store a cut text.
        if (p && p->find('\0') != std::string::npos)
            return Error::Plain("invalid byte sequence for encoding \"UTF8\": 0x00");
    return std::nullopt;
}

std::size_t SentBytes(std::string_view sql, const Params& params) {
    std::size_t n = sql.size();
    for (const auto& p : params) n += p ? p->size() : 0;
    return n;
}

std::vector<const char*> ParamValues(const Params& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    return values;
}

// COPY cannot be driven in a pipeline: such a statement runs on its own.
bool Pipelinable(std::string_view sql) {
    const auto start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return true;
    const auto word = sql.substr(start, 4);
    return !(word.size() == 4 && (word[0] | 0x20) == 'c' && (word[1] | 0x20) == 'o' && (word[2] | 0x20) == 'p' &&
             (word[3] | 0x20) == 'y');
}

using AnswerHandler = asio::any_completion_handler<void(Result<Rows>)>;

// A statement outside any transaction waiting to be sent in its worker's next pipeline.
struct Pending {
    std::string sql;
    Params params;
    asio::any_io_executor ex;  // the caller's, where its answer is delivered
    AnswerHandler handler;
};

// The statements that coroutines of one io_context asked for since its last batch went out.
struct Batcher {
    explicit Batcher(asio::any_io_executor e) : ex(std::move(e)) {}
    asio::any_io_executor ex;
    std::mutex mu;
    std::vector<Pending> queue;
    bool scheduled = false;   // a look at the queue is posted
    std::size_t seen = 0;     // the queue's length at the last look
    std::size_t sending = 0;  // statements on their way, alone or in batches
    std::size_t queuedBytes = 0;

    // A statement that finds none of its io_context on the way goes out at once by itself: a batch
    // pays only when statements meet, and a lone one would wait a turn of the loop for nothing.
    bool TryAlone() {
        std::lock_guard lk(mu);
        if (sending > 0 || !queue.empty()) return false;
        ++sending;
        return true;
    }
    void Done(std::size_t n) {
        std::lock_guard lk(mu);
        sending -= n;
    }
};

class PgPool;

// A connection taken from the pool; it goes back when the lease ends.
class Lease {
public:
    Lease(std::shared_ptr<PgPool> pool, ConnPtr conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() { Reset(); }
    Conn& conn() { return *conn_; }
    bool held() const { return conn_ != nullptr; }
    PgPool& pool() { return *pool_; }
    void Reset();

private:
    std::shared_ptr<PgPool> pool_;
    ConnPtr conn_;
};

class PgPool final : public Pool, public std::enable_shared_from_this<PgPool> {
public:
    PgPool(asio::any_io_executor ex, ConnSettings settings, PoolOptions options, Workers workers)
        : ex_(std::move(ex)),
          settings_(std::move(settings)),
          opts_(options),
          workers_(std::move(workers)),
          reaperStrand_(asio::make_strand(ex_)) {
        if (opts_.maxIdle < 0) opts_.maxIdle = 0;
        if (opts_.maxOpen > 0 && opts_.maxIdle > opts_.maxOpen) opts_.maxIdle = opts_.maxOpen;
        // Statements are batched per io_context whose lifetime the pool knows: the workers' and its own.
        for (const auto& w : workers_) batchers_.push_back(std::make_unique<Batcher>(w));
        if (!IsWorker(ex_)) batchers_.push_back(std::make_unique<Batcher>(ex_));
    }

    ~PgPool() override {
        if (reaperTimer_) asio::post(reaperStrand_, [t = reaperTimer_] { t->cancel(); });
    }

    awaitable<Result<Rows>> Query(std::string_view sql, Params params, Tx* tx) override;
    awaitable<Status> QueryInOneSnapshot(std::vector<Statement> parts, PartReader each) override;
    awaitable<Result<TxPtr>> Begin(IsolationLevel level) override;
    awaitable<Status> Ping() override;
    PoolStats Stats() const override {
        std::lock_guard lk(mu_);
        return PoolStats{open_, static_cast<std::int64_t>(idle_.size()), waitingRequests_};
    }

    void StartReaper();
    // `begin`: a statement to send ahead of this one in the same exchange (a transaction's BEGIN).
    awaitable<Result<Rows>> Run(Conn& c, std::string_view sql, const Params& params, bool prepare,
                                const char* begin = nullptr);
    // `requests`: how many callers the connection serves (a batch's), for the waiting figure.
    // Without `wait`, a connection only if one is idle or may be opened, else kNoneFree.
    awaitable<Result<Lease>> Acquire(std::int64_t requests = 1, bool wait = true);
    void Release(ConnPtr c);

private:
    // A connection for the receiver, or none: then the receiver may open one, its slot counted;
    // or the news that the wait went on too long.
    struct Grant {
        ConnPtr conn;
        bool timedOut = false;
    };
    using GrantHandler = asio::any_completion_handler<void(Grant)>;
    // A caller waiting for a connection, with the executor it runs on and the timer (on that
    // executor) that ends its wait.
    struct Waiter {
        GrantHandler handler;
        asio::any_io_executor ex;
        std::uint64_t id = 0;
        std::shared_ptr<asio::steady_timer> timer;
        std::int64_t requests = 1;
    };

    // One part of a read in one snapshot, and the connection it is read on.
    struct Reader {
        std::size_t part = 0;
        std::optional<Lease> lease;  // its own connection; none for the one that exported the snapshot
        Conn* conn = nullptr;
        const std::string* import = nullptr;  // the statement that takes the snapshot
        asio::any_io_executor ex;             // where it reads
    };
    static awaitable<void> ReadWith(std::shared_ptr<PgPool> self, Reader& r, const std::vector<Statement>& parts,
                                    const PartReader& each, std::vector<Status>& done);
    static awaitable<void> ReadAll(std::shared_ptr<PgPool> self, std::vector<Reader>& readers, std::size_t k,
                                   const std::vector<Statement>& parts, const PartReader& each,
                                   std::vector<Status>& done);
    awaitable<Grant> WaitForGrant(const asio::any_io_executor& caller, std::int64_t requests);
    Waiter PopWaiterLocked();
    std::optional<Grant> TryTakeLocked(std::vector<ConnPtr>& retired, const asio::any_io_executor& caller);
    void Deliver(Waiter w, Grant g);
    void GiveUp(std::uint64_t waiter);
    void Discard(ConnPtr c);
    awaitable<Result<ConnPtr>> Connect(asio::any_io_executor caller);
    bool Expired(const Conn& c, Clock::time_point now) const {
        return opts_.maxLifetimeSeconds > 0 && now - c.created >= std::chrono::seconds(opts_.maxLifetimeSeconds);
    }
    // A connection may follow only a caller on a worker: any other io_context may end before it.
    bool IsWorker(const asio::any_io_executor& ex) const {
        return std::find(workers_.begin(), workers_.end(), ex) != workers_.end();
    }
    bool IdleTooLong(const Conn& c, Clock::time_point now) const {
        return opts_.maxIdleSeconds > 0 && now - c.idleSince >= std::chrono::seconds(opts_.maxIdleSeconds);
    }
    void Reap();

    Batcher* BatcherFor(const asio::any_io_executor& ex) {
        for (auto& b : batchers_)
            if (b->ex == ex) return b.get();
        return nullptr;
    }
    awaitable<Result<Rows>> Submit(Batcher& b, const asio::any_io_executor& caller, std::string sql, Params params);
    void Enqueue(Batcher& b, Pending p);
    void Look(Batcher& b);
    static void Answer(Pending& p, Result<Rows> r);
    static awaitable<void> RunBatch(std::shared_ptr<PgPool> self, Batcher& b, std::vector<Pending> batch);
    awaitable<Result<Rows>> RunAlone(std::string_view sql, const Params& params);
    awaitable<void> Pipeline(Conn& c, std::vector<Pending>& batch);
    static awaitable<void> RollBackAndRelease(std::shared_ptr<PgPool> self, ConnPtr c);
    static awaitable<void> Reaper(std::weak_ptr<PgPool> pool, std::shared_ptr<asio::steady_timer> timer,
                                  Clock::duration period);

    asio::any_io_executor ex_;
    ConnSettings settings_;
    PoolOptions opts_;
    const Workers workers_;
    mutable std::mutex mu_;
    std::int64_t open_ = 0;
    std::vector<ConnPtr> idle_;  // most recently returned last
    std::deque<Waiter> waiters_;
    std::int64_t waitingRequests_ = 0;  // the callers the waiters serve
    std::uint64_t lastWaiter_ = 0;
    std::vector<std::unique_ptr<Batcher>> batchers_;
    asio::strand<asio::any_io_executor> reaperStrand_;
    std::shared_ptr<asio::steady_timer> reaperTimer_;
};

void Lease::Reset() {
    if (conn_) pool_->Release(std::move(conn_));
}

// The BEGIN travels with the transaction's first statement, in one exchange with the server instead
// of two: every transaction here begins with a statement, and a round trip is most of its cost.
class PgTx final : public Tx {
public:
    PgTx(Lease lease, const char* begin) : lease_(std::move(lease)), begin_(begin) {}
    // Dropping the lease of an open transaction makes the pool roll it back before reuse.
    ~PgTx() override = default;

    awaitable<Result<Rows>> Query(std::string_view sql, Params params) {
        if (!lease_.held()) co_return Fail(Error::Plain(kTxDone));
        auto r = co_await lease_.pool().Run(lease_.conn(), sql, params, true, begin_);
        // Sent once, unless the statement was refused before anything went out.
        if (begin_ && PQtransactionStatus(lease_.conn().pg) != PQTRANS_IDLE) begin_ = nullptr;
        co_return r;
    }

    awaitable<Status> Commit() override {
        if (!lease_.held()) co_return Fail(Error::Plain(kTxDone));
        if (begin_) {  // no statement ran: nothing began, nothing to commit
            lease_.Reset();
            co_return Status{};
        }
        auto r = co_await lease_.pool().Run(lease_.conn(), "COMMIT", kNoParams, false);
        lease_.Reset();
        if (!r) co_return Fail(std::move(r.error()));
        // The server answers COMMIT of a failed transaction by rolling it back without an error.
        if (r->CommandTag() == "ROLLBACK")
            co_return Fail(Error::Plain("could not commit: the transaction had failed and was rolled back"));
        co_return Status{};
    }

private:
    Lease lease_;
    const char* begin_;  // still to be sent, with the first statement
};

awaitable<Result<Rows>> PgPool::Query(std::string_view sql, Params params, Tx* tx) {
    // Every transaction is one that this pool began.
    if (tx) co_return co_await static_cast<PgTx*>(tx)->Query(sql, std::move(params));
    const auto caller = co_await asio::this_coro::executor;
    Batcher* batcher = Pipelinable(sql) && SentBytes(sql, params) <= kMaxBatchBytes ? BatcherFor(caller) : nullptr;
    if (!batcher || batcher->TryAlone()) {
        auto r = co_await RunAlone(sql, params);
        if (batcher) batcher->Done(1);
        co_return r;
    }
    if (auto bad = BadParams(params)) co_return Fail(std::move(*bad));
    co_return co_await Submit(*batcher, caller, std::string(sql), std::move(params));
}

awaitable<Result<Rows>> PgPool::RunAlone(std::string_view sql, const Params& params) {
    auto lease = co_await Acquire();
    if (!lease) co_return Fail(std::move(lease.error()));
    co_return co_await Run(lease->conn(), sql, params, true);
}

awaitable<Result<Rows>> PgPool::Submit(Batcher& b, const asio::any_io_executor& caller, std::string sql,
                                       Params params) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result<Rows>)>(
        [this, &b, caller](auto handler, std::string text, Params values) {
            Enqueue(b, Pending{std::move(text), std::move(values), caller, AnswerHandler(std::move(handler))});
        },
        use_awaitable, std::move(sql), std::move(params));
}

// A statement joins its io_context's next batch, which goes out once the work ready there has had
// its turn (the look at the queue is posted behind it) or at once when the batch is full.
void PgPool::Enqueue(Batcher& b, Pending p) {
    std::vector<Pending> full;
    bool look = false;
    {
        std::lock_guard lk(b.mu);
        b.queuedBytes += SentBytes(p.sql, p.params);
        b.queue.push_back(std::move(p));
        if (b.queue.size() >= kMaxBatch || b.queuedBytes >= kMaxBatchBytes) {
            full.swap(b.queue);
            b.queuedBytes = 0;
            b.sending += full.size();
        } else if (!b.scheduled) {
            b.scheduled = look = true;
            b.seen = b.queue.size();
        }
    }
    if (look) asio::post(b.ex, [self = shared_from_this(), &b] { self->Look(b); });
    if (!full.empty()) asio::co_spawn(b.ex, RunBatch(shared_from_this(), b, std::move(full)), asio::detached);
}

// While the work that ran since the last look added statements, more may follow from work it
// made ready: look once more after that. Otherwise the batch goes out.
void PgPool::Look(Batcher& b) {
    std::vector<Pending> batch;
    bool again = false;
    {
        std::lock_guard lk(b.mu);
        if (b.queue.size() > b.seen) {
            b.seen = b.queue.size();
            again = true;
        } else {
            b.scheduled = false;
            batch.swap(b.queue);
            b.queuedBytes = 0;
            b.sending += batch.size();
        }
    }
    if (again) asio::post(b.ex, [self = shared_from_this(), &b] { self->Look(b); });
    else if (!batch.empty()) asio::co_spawn(b.ex, RunBatch(shared_from_this(), b, std::move(batch)), asio::detached);
}

void PgPool::Answer(Pending& p, Result<Rows> r) {
    asio::post(p.ex, [h = std::move(p.handler), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
}

awaitable<void> PgPool::RunBatch(std::shared_ptr<PgPool> self, Batcher& b, std::vector<Pending> batch) {
    auto lease = co_await self->Acquire(static_cast<std::int64_t>(batch.size()));
    if (!lease) {
        for (auto& p : batch) Answer(p, Fail(lease.error()));
    } else {
        co_await self->Pipeline(lease->conn(), batch);
    }
    b.Done(batch.size());
}

// The batch in one pipeline, each statement with a sync point of its own: each runs in its own
// implicit transaction as it would alone, and a failed one aborts nothing else. Each caller is
// answered as soon as its results are in.
awaitable<void> PgPool::Pipeline(Conn& c, std::vector<Pending>& batch) {
    std::size_t answered = 0;
    const auto failRest = [&](const Error& e) {
        for (; answered < batch.size(); ++answered) Answer(batch[answered], Fail(e));
    };
    if (!PQenterPipelineMode(c.pg)) {
        c.broken = true;
        failRest(ConnectionError(c.pg));
        co_return;
    }
    std::vector<char> prepares(batch.size(), 0);  // the statement is prepared in its own segment
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Pending& p = batch[i];
        const std::string* name = nullptr;
        bool sent = true;
        if (opts_.prepareStatements) {
            auto it = c.prepared.find(p.sql);
            if (it == c.prepared.end() && c.prepared.size() < kMaxPreparedPerConn) {
                std::string fresh = "qv_" + std::to_string(++c.nextStatement);
                sent = PQsendPrepare(c.pg, fresh.c_str(), p.sql.c_str(), 0, nullptr) != 0;
                it = c.prepared.emplace(p.sql, std::move(fresh)).first;
                prepares[i] = 1;
            }
            if (it != c.prepared.end()) name = &it->second;
        }
        const auto values = ParamValues(p.params);
        const int n = static_cast<int>(values.size());
        sent = sent && (name ? PQsendQueryPrepared(c.pg, name->c_str(), n, values.data(), nullptr, nullptr, 0)
                             : PQsendQueryParams(c.pg, p.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0));
        if (!sent || !PQpipelineSync(c.pg)) {
            c.broken = true;  // part of the batch may be queued: the session is not reused
            failRest(ConnectionError(c.pg));
            co_return;
        }
    }
    const auto limit = opts_.answerTimeout;
    if (auto lost = co_await Flush(c, DeadlineAfter(limit), limit)) {
        failRest(*lost);
        co_return;
    }
    std::vector<std::size_t> again;  // refused as unknown to the session: prepared anew afterwards
    for (; answered < batch.size(); ++answered) {
        Pending& p = batch[answered];
        bool prepareFailed = false;
        // The bound is on each answer, as for a statement sent alone.
        auto r = co_await ReadAnswer(c, DeadlineAfter(limit), limit, true, prepares[answered] != 0, &prepareFailed);
        if (prepareFailed) c.prepared.erase(p.sql);
        if (c.broken) {
            // The statements behind it never ran to an answer: the session is gone.
            Answer(p, std::move(r));
            ++answered;
            failRest(ConnectionError(c.pg));
            break;
        }
        if (!r && r.error().sqlstate == "26000" && !prepares[answered]) {
            c.prepared.erase(p.sql);
            again.push_back(answered);
            continue;
        }
        Answer(p, std::move(r));
    }
    if (!c.broken && !PQexitPipelineMode(c.pg)) c.broken = true;
    for (std::size_t i : again) {
        // Nothing of it ran (outside a transaction block): sending it once more is safe.
        if (c.broken || PQtransactionStatus(c.pg) != PQTRANS_IDLE) {
            Answer(batch[i], Fail(ConnectionError(c.pg)));
            continue;
        }
        Answer(batch[i], co_await Run(c, batch[i].sql, batch[i].params, true));
    }
}

namespace {
const char* const kBeginSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// What pg_export_snapshot() names a snapshot by ("00000003-0000001B-1"): checked, as it is
// written into the statement that imports it.
bool SnapshotName(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
    });
}
}  // namespace

awaitable<Status> PgPool::QueryInOneSnapshot(std::vector<Statement> parts, PartReader each) {
    std::vector<Status> done(parts.size(), Fail(Error::Plain("not read")));
    const auto caller = co_await asio::this_coro::executor;
    auto first = co_await Acquire();
    if (!first) co_return Fail(std::move(first.error()));
    std::vector<Reader> readers(1);
    readers[0].conn = &first->conn();
    readers[0].ex = caller;
    std::string import;
    if (parts.size() > 1) {
        // The first transaction exports its snapshot and stays open until every other has taken it.
        auto snapshot = co_await Run(first->conn(), "SELECT pg_export_snapshot()", kNoParams, true, kBeginSnapshot);
        if (!snapshot) co_return Fail(std::move(snapshot.error()));
        const std::string name(snapshot->Text(0, 0));
        if (!SnapshotName(name)) co_return Fail(Error::Plain("unexpected snapshot name from the database: " + name));
        import = "SET TRANSACTION SNAPSHOT '" + name + "'";
        // Each other part on a worker of its own where there are workers, so that taking in and
        // reading the rows goes on at once as well.
        const auto at = std::find(workers_.begin(), workers_.end(), caller);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            Reader& r = readers.emplace_back();
            r.part = i;
            r.import = &import;
            r.ex = at == workers_.end()
                       ? caller
                       : workers_[(static_cast<std::size_t>(at - workers_.begin()) + i) % workers_.size()];
        }
    }
    co_await ReadAll(shared_from_this(), readers, 0, parts, each, done);
    // Parts that found no connection free are read now, on the first.
    for (std::size_t k = 1; k < readers.size(); ++k)
        if (!readers[k].lease) {
            readers[0].part = readers[k].part;
            co_await ReadWith(shared_from_this(), readers[0], parts, each, done);
        }
    for (auto& st : done)
        if (!st) co_return st;
    co_return Status{};
}

// A reader of its own takes a connection if one is free at once (on its own executor, where the
// connection then waits for its answers) and the exported snapshot; its lease ends inside the
// read-only transaction, which the pool then rolls back off this path. The part's rows are handed
// over and freed on the thread that read them.
awaitable<void> PgPool::ReadWith(std::shared_ptr<PgPool> self, Reader& r, const std::vector<Statement>& parts,
                                 const PartReader& each, std::vector<Status>& done) {
    if (r.import) {
        auto lease = co_await self->Acquire(1, false);
        if (!lease) co_return;  // read afterwards on the first connection
        r.lease.emplace(std::move(*lease));
        r.conn = &r.lease->conn();
        auto taken = co_await self->Run(*r.conn, *r.import, kNoParams, false, kBeginSnapshot);
        if (!taken) {
            done[r.part] = Fail(std::move(taken.error()));
            co_return;
        }
    }
    const Statement& s = parts[r.part];
    auto rows = co_await self->Run(*r.conn, s.sql, s.params, true);
    done[r.part] = rows ? each(r.part, *rows) : Status(Fail(std::move(rows.error())));
}

// Every reader from the k-th on at once, each on its executor.
awaitable<void> PgPool::ReadAll(std::shared_ptr<PgPool> self, std::vector<Reader>& readers, std::size_t k,
                                const std::vector<Statement>& parts, const PartReader& each,
                                std::vector<Status>& done) {
    auto read = asio::co_spawn(readers[k].ex, ReadWith(self, readers[k], parts, each, done), use_awaitable);
    if (k + 1 >= readers.size()) co_return co_await std::move(read);
    co_await (std::move(read) && ReadAll(self, readers, k + 1, parts, each, done));
}

awaitable<Result<TxPtr>> PgPool::Begin(IsolationLevel level) {
    (void)level;  // read committed is the one level there is
    const char* begin = "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";
    auto lease = co_await Acquire();
    if (!lease) co_return Fail(std::move(lease.error()));
    co_return TxPtr(std::make_unique<PgTx>(std::move(*lease), begin));
}

awaitable<Status> PgPool::Ping() {
    auto r = co_await Query("SELECT 1", {}, nullptr);
    if (!r) co_return Fail(std::move(r.error()));
    co_return Status{};
}

awaitable<Result<Rows>> PgPool::Run(Conn& c, std::string_view sql, const Params& params, bool prepare,
                                    const char* begin) {
    // A session given up on earlier in its transaction runs nothing more: outside the transaction
    // block a statement would take effect on its own.
    if (c.broken)
        co_return Fail(Error::Of(Error::Kind::Unavailable, "the database session of this transaction was given up"));
    if (auto bad = BadParams(params)) co_return Fail(std::move(*bad));
    const auto values = ParamValues(params);
    const int n = static_cast<int>(params.size());
    const std::string text(sql);
    const std::string* name = nullptr;
    if (prepare && opts_.prepareStatements) {
        auto it = c.prepared.find(text);
        if (it == c.prepared.end() && c.prepared.size() < kMaxPreparedPerConn) {
            std::string fresh = "qv_" + std::to_string(++c.nextStatement);
            if (!PQsendPrepare(c.pg, fresh.c_str(), text.c_str(), 0, nullptr)) co_return SendFailed(c);
            auto prepared = co_await Collect(c, opts_.answerTimeout);
            if (!prepared) co_return Fail(std::move(prepared.error()));
            it = c.prepared.emplace(text, std::move(fresh)).first;
        }
        if (it != c.prepared.end()) name = &it->second;
    }
    if (begin &&
        (!PQenterPipelineMode(c.pg) || !PQsendQueryParams(c.pg, begin, 0, nullptr, nullptr, nullptr, nullptr, 0))) {
        c.broken = true;  // half a pipeline may be queued: the session is not reused
        co_return SendFailed(c);
    }
    const int sent = name ? PQsendQueryPrepared(c.pg, name->c_str(), n, values.data(), nullptr, nullptr, 0)
                          : PQsendQueryParams(c.pg, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent || (begin && !PQpipelineSync(c.pg))) {
        if (begin) c.broken = true;
        co_return SendFailed(c);
    }
    auto result = co_await Collect(c, opts_.answerTimeout, begin != nullptr);
    if (begin) {
        // Whatever failed, later statements must not run outside the transaction block.
        const auto tx = PQtransactionStatus(c.pg);
        if (tx != PQTRANS_INTRANS && tx != PQTRANS_INERROR) {
            c.broken = true;
            if (result) co_return Fail(Error::Plain("the transaction did not begin"));
        }
    }
    if (!result && name && result.error().sqlstate == "26000") {
        // The session no longer knows the statement (DISCARD ALL, say): prepare it again. Nothing
        // ran, so outside a transaction block it is safe to send it once more.
        c.prepared.erase(text);
        if (PQtransactionStatus(c.pg) == PQTRANS_IDLE) co_return co_await Run(c, sql, params, prepare);
    }
    co_return result;
}

awaitable<Result<Lease>> PgPool::Acquire(std::int64_t requests, bool wait) {
    auto self = shared_from_this();
    const auto caller = co_await asio::this_coro::executor;
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        std::optional<Grant> quick;
        {
            std::vector<ConnPtr> retired;  // closed after the lock is released
            std::lock_guard lk(mu_);
            quick = TryTakeLocked(retired, caller);
        }
        Grant g;
        if (quick) g = std::move(*quick);
        else if (!wait) co_return Fail(Error::Plain(kNoneFree));
        else g = co_await WaitForGrant(caller, requests);
        if (!quick) telemetry::ObservePoolWait(std::chrono::steady_clock::now() - began);
        if (g.timedOut) {
            // The pool is exhausted: an overload for the client to retry, not an internal fault.
            Error busy = Error::Http(
                503, "the database is busy: no connection came free within " + DurationText(opts_.acquireTimeout));
            busy.retryAfter = 1;
            co_return Fail(std::move(busy));
        }
        if (g.conn) {
            if (Alive(*g.conn)) {
                if (IsWorker(caller)) g.conn->Bind(caller);
                co_return Lease(self, std::move(g.conn));
            }
            Discard(std::move(g.conn));  // a session the server ended: try the next one
            continue;
        }
        auto opened = co_await Connect(caller);
        if (!opened) {
            Discard(nullptr);
            // Whatever stopped the connection (a refusal, a name that does not resolve, a time-out),
            // the database cannot be reached.
            Error err = std::move(opened.error());
            if (err.Is(Error::Kind::Internal)) err.kind = Error::Kind::Unavailable;
            co_return Fail(std::move(err));
        }
        co_return Lease(self, std::move(*opened));
    }
}

std::optional<PgPool::Grant> PgPool::TryTakeLocked(std::vector<ConnPtr>& retired, const asio::any_io_executor& caller) {
    if (!waiters_.empty()) return std::nullopt;  // first come, first served
    const auto now = Clock::now();
    while (!idle_.empty()) {
        // Rather one already bound to the caller's io_context, most recently returned first.
        auto pick = std::prev(idle_.end());
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->sock.get_executor() == caller) {
                pick = std::prev(it.base());
                break;
            }
        }
        ConnPtr c = std::move(*pick);
        idle_.erase(pick);
        if (Expired(*c, now) || IdleTooLong(*c, now)) {
            --open_;
            retired.push_back(std::move(c));
            continue;
        }
        return Grant{std::move(c)};
    }
    if (opts_.maxOpen <= 0 || open_ < opts_.maxOpen) {
        ++open_;
        return Grant{};
    }
    return std::nullopt;
}

awaitable<PgPool::Grant> PgPool::WaitForGrant(const asio::any_io_executor& caller, std::int64_t requests) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Grant)>(
        [this, caller, requests](auto handler) {
            std::vector<ConnPtr> retired;
            std::unique_lock lk(mu_);
            // The state may have changed since the caller looked: check again under the lock.
            if (waiters_.empty()) {
                if (auto g = TryTakeLocked(retired, caller)) {
                    lk.unlock();
                    Deliver(Waiter{GrantHandler(std::move(handler)), caller, 0, nullptr, requests}, std::move(*g));
                    return;
                }
            }
            Waiter w{GrantHandler(std::move(handler)), caller, ++lastWaiter_, nullptr, requests};
            if (opts_.acquireTimeout > std::chrono::milliseconds::zero()) {
                // This runs on the caller's thread, the timer's own.
                w.timer = std::make_shared<asio::steady_timer>(caller, opts_.acquireTimeout);
                w.timer->async_wait([pool = weak_from_this(), id = w.id](boost::system::error_code ec) {
                    if (ec) return;
                    if (auto self = pool.lock()) self->GiveUp(id);
                });
            }
            waitingRequests_ += w.requests;
            waiters_.push_back(std::move(w));
        },
        use_awaitable);
}

PgPool::Waiter PgPool::PopWaiterLocked() {
    Waiter w = std::move(waiters_.front());
    waiters_.pop_front();
    waitingRequests_ -= w.requests;
    return w;
}

void PgPool::Deliver(Waiter w, Grant g) {
    // Resumes the waiter on its own executor, never inside the caller's stack. Posted there
    // directly: through the pool's executor it would wake that thread as well. Its timer belongs
    // to that executor too, so it is stopped there.
    asio::post(w.ex, [h = std::move(w.handler), t = std::move(w.timer), g = std::move(g)]() mutable {
        if (t) t->cancel();
        std::move(h)(std::move(g));
    });
}

// The waiter's time is up: it leaves the line, unless a connection reached it first.
void PgPool::GiveUp(std::uint64_t waiter) {
    std::unique_lock lk(mu_);
    const auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.id == waiter; });
    if (it == waiters_.end()) return;
    Waiter w = std::move(*it);
    waiters_.erase(it);
    waitingRequests_ -= w.requests;
    lk.unlock();
    w.timer.reset();  // it is the timer that fired
    Deliver(std::move(w), Grant{nullptr, true});
}

// Closes c (null for an open that failed) and passes its slot to the first waiter, who opens a
// new connection.
void PgPool::Discard(ConnPtr c) {
    c.reset();
    std::unique_lock lk(mu_);
    --open_;
    if (!waiters_.empty() && (opts_.maxOpen <= 0 || open_ < opts_.maxOpen)) {
        ++open_;
        Waiter w = PopWaiterLocked();
        lk.unlock();
        Deliver(std::move(w), Grant{});
    }
}

void PgPool::Release(ConnPtr c) {
    const auto tx = PQtransactionStatus(c->pg);
    const bool bad =
        c->broken || c->retire || PQstatus(c->pg) != CONNECTION_OK || tx == PQTRANS_ACTIVE || tx == PQTRANS_UNKNOWN;
    if (!bad && (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR)) {
        // A transaction left open (a failed request): roll it back off the caller's path, which
        // also releases its row locks, then return the connection.
        asio::co_spawn(ex_, RollBackAndRelease(shared_from_this(), std::move(c)), asio::detached);
        return;
    }
    const auto now = Clock::now();
    if (bad || Expired(*c, now)) {
        Discard(std::move(c));
        return;
    }
    std::unique_lock lk(mu_);
    if (!waiters_.empty()) {
        Waiter w = PopWaiterLocked();
        lk.unlock();
        Deliver(std::move(w), Grant{std::move(c)});
        return;
    }
    if (static_cast<std::int64_t>(idle_.size()) < opts_.maxIdle) {
        c->idleSince = now;
        idle_.push_back(std::move(c));
        return;
    }
    --open_;
    lk.unlock();
    c.reset();
}

awaitable<void> PgPool::RollBackAndRelease(std::shared_ptr<PgPool> self, ConnPtr c) {
    auto r = co_await self->Run(*c, "ROLLBACK", kNoParams, false);
    if (!r || PQtransactionStatus(c->pg) != PQTRANS_IDLE) c->broken = true;
    self->Release(std::move(c));
}

void PgPool::StartReaper() {
    std::int64_t limit = 0;
    for (std::int64_t v : {opts_.maxLifetimeSeconds, opts_.maxIdleSeconds})
        if (v > 0 && (limit == 0 || v < limit)) limit = v;
    if (limit == 0) return;
    using namespace std::chrono_literals;
    // A quarter of the shortest limit keeps the overshoot small without busy wake-ups.
    const Clock::duration period = std::clamp<Clock::duration>(std::chrono::milliseconds(limit * 250), 50ms, 1s);
    reaperTimer_ = std::make_shared<asio::steady_timer>(reaperStrand_);
    asio::co_spawn(reaperStrand_, Reaper(weak_from_this(), reaperTimer_, period), asio::detached);
}

awaitable<void> PgPool::Reaper(std::weak_ptr<PgPool> pool, std::shared_ptr<asio::steady_timer> timer,
                               Clock::duration period) {
    for (;;) {
        timer->expires_after(period);
        co_await timer->async_wait(asio::as_tuple(use_awaitable));
        auto self = pool.lock();
        if (!self) co_return;
        self->Reap();
    }
}

void PgPool::Reap() {
    std::vector<ConnPtr> retired;  // closed after the lock is released
    const auto now = Clock::now();
    std::lock_guard lk(mu_);
    for (auto it = idle_.begin(); it != idle_.end();) {
        if (Expired(**it, now) || IdleTooLong(**it, now)) {
            retired.push_back(std::move(*it));
            it = idle_.erase(it);
            --open_;
        } else {
            ++it;
        }
    }
}

awaitable<Result<ConnPtr>> PgPool::Connect(asio::any_io_executor caller) {
    // libpq's own connect_timeout does not apply to a connection driven by PQconnectPoll.
    const auto deadline = DeadlineAfter(opts_.connectTimeout);
    const auto timedOut = [this] {
        return Fail(Error::Plain("could not connect to the database within " + DurationText(opts_.connectTimeout)));
    };
    std::string host = settings_.host;
    std::string hostaddr;
    if (NeedsLookup(host)) {
        // Resolved here so that libpq does not block this thread on the name lookup.
        auto lookup = co_await Resolve(host, deadline);
        if (!lookup) co_return timedOut();
        auto& [ec, results] = *lookup;
        if (ec)
            co_return Fail(
                Error::Plain("could not translate host name \"" + host + "\" to address: " + LookupErrorText(ec)));
        std::vector<std::string> addrs;
        for (const auto& entry : results) {
            auto a = entry.endpoint().address().to_string();
            if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(std::move(a));
        }
        std::string hosts;
        for (std::size_t i = 0; i < addrs.size(); ++i) {
            if (i) {
                hostaddr += ',';
                hosts += ',';
            }
            hostaddr += addrs[i];
            hosts += host;
        }
        host = std::move(hosts);
    }
    std::string options = "-c DateStyle=ISO,MDY";  // the text form the time reader expects
    if (opts_.statementTimeout > std::chrono::milliseconds::zero())
        options += " -c statement_timeout=" + std::to_string(opts_.statementTimeout.count());
    // Values travel apart from their keywords, so blanks, quotes and empty texts need no escaping.
    const std::pair<const char*, std::string> pairs[] = {
        {"host", host},
        {"hostaddr", hostaddr},
        {"port", settings_.port},
        {"dbname", settings_.dbname},
        {"user", settings_.user},
        {"password", settings_.password},
        {"application_name", settings_.applicationName},
        {"sslmode", "disable"},
        {"gssencmode", "disable"},
        {"client_encoding", "UTF8"},
        {"options", options},
        // Ignored for a Unix socket; on TCP a peer that vanished ends the session.
        {"keepalives", "1"},
        {"keepalives_idle", std::to_string(kKeepaliveIdleSeconds)},
        {"keepalives_interval", std::to_string(kKeepaliveIntervalSeconds)},
        {"keepalives_count", std::to_string(kKeepaliveCount)},
    };
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : pairs) {
        if (v.empty()) continue;  // libpq's default
        keys.push_back(k);
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* pg = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!pg) co_return Fail(Error::Plain("out of memory"));
    const asio::any_io_executor home = IsWorker(caller) ? caller : ex_;
    auto c = std::make_unique<Conn>(home, pg);
    if (PQstatus(pg) == CONNECTION_BAD) co_return Fail(ConnectionError(pg));
    PQsetNoticeReceiver(pg, OnNotice, c.get());

    auto wait = asio::posix::stream_descriptor::wait_write;
    for (bool connected = false; !connected;) {
        // libpq may switch sockets between steps (next address), so each wait lends the current one.
        const int fd = PQsocket(pg);
        if (fd < 0) co_return Fail(ConnectionError(pg));
        {
            BorrowedSocket s(home);
            boost::system::error_code ec;
            s.d.assign(fd, ec);
            if (ec) co_return Fail(Error::Plain(ec.message()));
            const Ready ready = co_await WaitReady(s.d, wait, deadline);
            if (ready == Ready::TimedOut) co_return timedOut();
            if (ready != Ready::Yes) co_return Fail(Error::Plain("waiting for the database connection failed"));
        }
        switch (PQconnectPoll(pg)) {
            case PGRES_POLLING_READING:
                wait = asio::posix::stream_descriptor::wait_read;
                break;
            case PGRES_POLLING_WRITING:
                wait = asio::posix::stream_descriptor::wait_write;
                break;
            case PGRES_POLLING_OK:
                connected = true;
                break;
            default:
                co_return Fail(ConnectionError(pg));
        }
    }
    if (PQsetnonblocking(pg, 1) != 0) co_return Fail(ConnectionError(pg));
    boost::system::error_code ec;
    c->sock.assign(PQsocket(pg), ec);
    if (ec) co_return Fail(Error::Plain(ec.message()));
    c->created = c->idleSince = Clock::now();
    co_return std::move(c);
}

}  // namespace

PoolOptions OptionsFromLimits(std::int64_t maxOpenConns, std::int64_t maxIdleConns, std::int64_t maxConnLifetime,
                              std::int64_t maxIdleConnLifetime) {
    PoolOptions o;
    if (maxOpenConns > 0) o.maxOpen = maxOpenConns;
    if (maxIdleConns > 0) o.maxIdle = maxIdleConns;
    if (maxConnLifetime > 0) o.maxLifetimeSeconds = maxConnLifetime;
    if (maxIdleConnLifetime > 0) o.maxIdleSeconds = maxIdleConnLifetime;
    if (o.maxOpen > 0 && o.maxIdle > o.maxOpen) o.maxIdle = o.maxOpen;
    return o;
}

std::shared_ptr<Pool> NewPool(asio::any_io_executor ex, ConnSettings settings, PoolOptions options, Workers workers) {
    auto pool = std::make_shared<PgPool>(std::move(ex), std::move(settings), options, std::move(workers));
    pool->StartReaper();
    return pool;
}

awaitable<Result<std::shared_ptr<Pool>>> Open(ConnSettings settings, PoolOptions options, Workers workers) {
    auto ex = co_await asio::this_coro::executor;
    auto pool = NewPool(ex, std::move(settings), options, std::move(workers));
    auto st = co_await pool->Ping();
    if (!st) co_return Fail(std::move(st.error()));
    co_return pool;
}

awaitable<Result<std::shared_ptr<Pool>>> Init(const interfaces::Env& env, Workers workers) {
    ConnSettings s;
    s.host = env.GetDBHost();
    s.port = env.GetDBPort();
    s.dbname = env.GetDBName();
    s.user = env.GetDBUser();
    s.password = env.GetDBPassword();
    co_return co_await Open(std::move(s),
                            OptionsFromLimits(env.GetDBMaxOpenConns(), env.GetDBMaxIdleConns(),
                                              env.GetDBMaxConnLifetime(), env.GetDBMaxIdleConnLifetime()),
                            std::move(workers));
}

}  // namespace quorvalent::services::db
