#pragma once
// What every repository does the same way: run a statement on the pool or in a transaction, read
// one row or a list, insert and read the new id, begin and commit.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/services/db/db.h"

namespace quorvalent::repositories {

// The repositories use the pool's types on almost every line.
namespace db = services::db;

namespace detail {
inline Status ScanOne(const db::Rows& r, int row, int col, std::int64_t& out) {
    auto v = r.GetInt(row, col);
    if (!v) return Fail(std::move(v.error()));
    out = *v;
    return {};
}
inline Status ScanOne(const db::Rows& r, int row, int col, std::string& out) {
    auto v = r.GetText(row, col);
    if (!v) return Fail(std::move(v.error()));
    out = std::move(*v);
    return {};
}
inline Status ScanOne(const db::Rows& r, int row, int col, std::optional<std::int64_t>& out) {
    auto v = r.GetNullInt(row, col);
    if (!v) return Fail(std::move(v.error()));
    out = *v;
    return {};
}
inline Status ScanOne(const db::Rows& r, int row, int col, std::optional<std::string>& out) {
    auto v = r.GetNullText(row, col);
    if (!v) return Fail(std::move(v.error()));
    out = std::move(*v);
    return {};
}
inline Status ScanOne(const db::Rows& r, int row, int col, Instant& out) {
    auto v = r.GetTime(row, col);
    if (!v) return Fail(std::move(v.error()));
    out = *v;
    return {};
}
}  // namespace detail

// Reads the columns of one row, from the first, into the given fields in order; the first value
// that does not convert fails the scan.
template <class... Out>
Status ScanRow(const db::Rows& rows, int row, Out&... out) {
    Status st;
    int col = 0;
    ((st = st ? detail::ScanOne(rows, row, col++, out) : st), ...);
    return st;
}

// The kind of an error of the database, by its SQLSTATE: a refusal of a unique key is a
// Conflict, of a foreign key a BadReference, of a check an Invalid; a server that shuts down, is
// starting or has no connection left is Unavailable. Every other error keeps its kind.
Error Classified(Error err);

// A scan function fills one record from one row: Status(const db::Rows&, int row, T& out).
// Single-row read on the pool: the first row, or Error::NoRows() when there is none.
template <class T, class Scan>
boost::asio::awaitable<Result<T>> QueryOne(db::Pool& pool, std::string_view sql, db::Params params, Scan scan) {
    auto rows = co_await pool.Query(sql, std::move(params));
    if (!rows) co_return Fail(Classified(std::move(rows.error())));
    if (rows->Size() == 0) co_return Fail(Error::NoRows());
    T out{};
    Status st = scan(*rows, 0, out);
    if (!st) co_return Fail(std::move(st.error()));
    co_return out;
}

// Appends a record for each row; a row that does not convert fails the whole read.
template <class T, class Scan>
Status ScanInto(const db::Rows& rows, Scan scan, std::vector<T>& list) {
    list.reserve(list.size() + static_cast<std::size_t>(rows.Size()));
    for (int i = 0; i < rows.Size(); ++i) {
        T item{};
        Status st = scan(rows, i, item);
        if (!st) return st;
        list.push_back(std::move(item));
    }
    return Status{};
}

// List read on the pool (in tx when given), rows in the server's order; a row that does not
// convert fails the whole read (no partial list). No rows give an empty list.
template <class T, class Scan>
boost::asio::awaitable<Result<std::vector<T>>> QueryList(db::Pool& pool, std::string_view sql, db::Params params,
                                                         Scan scan, db::Tx* tx = nullptr) {
    auto rows = co_await pool.Query(sql, std::move(params), tx);
    if (!rows) co_return Fail(Classified(std::move(rows.error())));
    std::vector<T> list;
    Status st = ScanInto(*rows, scan, list);
    if (!st) co_return Fail(std::move(st.error()));
    co_return list;
}

// An insert ending in "RETURNING id", in tx when given, else on the pool; gives the new id.
boost::asio::awaitable<Result<std::int64_t>> InsertReturningId(db::Pool& pool, std::string_view sql, db::Params params,
                                                               db::Tx* tx);

// Any other write, in tx when given, else on the pool (where it commits at once); gives the
// number of rows it changed.
boost::asio::awaitable<Result<std::int64_t>> Exec(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx);

// A write of the one row that its key names: a key that matches no row is NotFound (with the
// "no row" text), never a silent success.
boost::asio::awaitable<Status> ExecOne(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx);

// A write whose key may match no row, or many: only a failure counts.
boost::asio::awaitable<Status> ExecAny(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx);

// A read-write transaction at the given level.
boost::asio::awaitable<Result<db::TxPtr>> BeginTx(db::Pool& pool, db::IsolationLevel level);

// Commits tx; without one fails with "empty transaction".
boost::asio::awaitable<Status> CommitTx(db::Tx* tx);

}  // namespace quorvalent::repositories
