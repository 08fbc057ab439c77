#include "internal/repositories/common.h"

namespace quorvalent::repositories {

boost::asio::awaitable<Result<std::int64_t>> InsertReturningId(db::Pool& pool, std::string_view sql,
                                                               db::Params params, db::Tx* tx) {
    auto rows = co_await pool.Query(sql, std::move(params), tx);
    if (!rows) co_return Fail(std::move(rows.error()));
    if (rows->Size() == 0) co_return Fail(Error::NoRows());
    co_return rows->GetInt(0, 0);
}

boost::asio::awaitable<Status> Exec(db::Pool& pool, std::string_view sql, db::Params params, db::Tx* tx) {
    auto rows = co_await pool.Query(sql, std::move(params), tx);
    if (!rows) co_return Fail(std::move(rows.error()));
    co_return Status{};
}

boost::asio::awaitable<Result<db::TxPtr>> BeginTx(db::Pool& pool, db::IsolationLevel level) {
    co_return co_await pool.Begin(level);
}

boost::asio::awaitable<Status> CommitTx(db::Tx* tx) {
    if (!tx) co_return Fail(Error::Plain("empty transaction"));
    co_return co_await tx->Commit();
}

}  // namespace quorvalent::repositories
