#include "internal/repositories/common.h"

namespace quorvalent::repositories {

Error Classified(Error err) {
    if (err.sqlstate.size() != 5 || !err.Is(Error::Kind::Internal)) return err;
    const std::string_view state = err.sqlstate;
    if (state == "23505") err.kind = Error::Kind::Conflict;               // unique_violation
    else if (state == "23503") err.kind = Error::Kind::BadReference;      // foreign_key_violation
    else if (state == "23514") err.kind = Error::Kind::Invalid;           // check_violation
    else if (state.starts_with("08") ||                                   // connection_exception
             state == "57P01" || state == "57P02" || state == "57P03" ||  // shutdown, starting up
             state == "53300")                                            // too_many_connections
        err.kind = Error::Kind::Unavailable;
    return err;
}

boost::asio::awaitable<Result<std::int64_t>> InsertReturningId(db::Pool& pool, std::string_view sql, db::Params params,
                                                               db::Tx* tx) {
    auto rows = co_await pool.Query(sql, std::move(params), tx);
    if (!rows) co_return Fail(Classified(std::move(rows.error())));
    if (rows->Size() == 0) co_return Fail(Error::NoRows());
    co_return rows->GetInt(0, 0);
}

boost::asio::awaitable<Result<std::int64_t>> Exec(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx) {
    auto rows = co_await pool.Query(sql, std::move(params), tx);
    if (!rows) co_return Fail(Classified(std::move(rows.error())));
    co_return rows->Affected();
}

boost::asio::awaitable<Status> ExecOne(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx) {
    auto n = co_await Exec(pool, sql, std::move(params), tx);
    if (!n) co_return Fail(std::move(n.error()));
    if (*n == 0) co_return Fail(Error::NoRows());
    co_return Status{};
}

boost::asio::awaitable<Status> ExecAny(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx) {
    auto n = co_await Exec(pool, sql, std::move(params), tx);
    if (!n) co_return Fail(std::move(n.error()));
    co_return Status{};
}

boost::asio::awaitable<Result<db::TxPtr>> BeginTx(db::Pool& pool, db::IsolationLevel level) {
    auto tx = co_await pool.Begin(level);
    if (!tx) co_return Fail(Classified(std::move(tx.error())));
    co_return std::move(*tx);
}

boost::asio::awaitable<Status> CommitTx(db::Tx* tx) {
    if (!tx) co_return Fail(Error::Plain("empty transaction"));
    auto st = co_await tx->Commit();
    if (!st) co_return Fail(Classified(std::move(st.error())));
    co_return Status{};
}

}  // namespace quorvalent::repositories
