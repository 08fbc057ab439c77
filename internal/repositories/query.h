#pragma once
// The reading and writing conventions every repository follows: reads run on the pool, writes in
// the given transaction or on the pool, and every error comes back unchanged.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/services/db/db.h"

namespace quorvalent::repositories {

using PoolPtr = std::shared_ptr<db::Pool>;

// The first row read by `scan`; no row is the "no row" error.
template <class T, class Scan>
boost::asio::awaitable<Result<T>> QueryOne(db::Pool& pool, std::string_view sql, db::Params params, Scan scan) {
    auto rows = co_await pool.Query(sql, std::move(params));
    if (!rows) co_return Fail(std::move(rows.error()));
    if (rows->Size() == 0) co_return Fail(Error::NoRows());
    co_return scan(*rows, 0);
}

// Every row in order; the first row that does not convert fails the whole read.
template <class T, class Scan>
boost::asio::awaitable<Result<std::vector<T>>> QueryList(db::Pool& pool, std::string_view sql, db::Params params,
                                                         Scan scan) {
    auto rows = co_await pool.Query(sql, std::move(params));
    if (!rows) co_return Fail(std::move(rows.error()));
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(rows->Size()));
    for (int r = 0; r < rows->Size(); ++r) {
        auto rec = scan(*rows, r);
        if (!rec) co_return Fail(std::move(rec.error()));
        out.push_back(std::move(*rec));
    }
    co_return out;
}

// A write whose affected-row count is not examined.
boost::asio::awaitable<Status> Exec(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx);

// An insert ending in "RETURNING id".
boost::asio::awaitable<Result<std::int64_t>> InsertReturningID(db::Pool& pool, std::string_view sql, db::Params params,
                                                               db::Tx* tx);

boost::asio::awaitable<Result<db::TxPtr>> BeginTx(db::Pool& pool, db::IsolationLevel level);
// Fails with "empty transaction" without one.
boost::asio::awaitable<Status> CommitTx(db::Tx* tx);

}  // namespace quorvalent::repositories

namespace quorvalent::repositories {

// BeginTx and CommitTx on the one shared pool, for the repositories that offer them.
template <class Interface>
class WithTx : public Interface {
public:
    explicit WithTx(PoolPtr pool) : db(std::move(pool)) {}
    boost::asio::awaitable<Result<db::TxPtr>> BeginTx(db::IsolationLevel level) const override {
        return repositories::BeginTx(*db, level);
    }
    boost::asio::awaitable<Status> CommitTx(db::Tx* tx) const override { return repositories::CommitTx(tx); }

protected:
    PoolPtr db;
};

}  // namespace quorvalent::repositories
