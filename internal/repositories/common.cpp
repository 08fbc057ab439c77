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

namespace {
bool IsPostgresCode(const Error& err, std::string_view code) {
    return err.kind == Error::Kind::Postgres && err.sqlstate == code;
}
}  // namespace

bool IsForeignKeyViolation(const Error& err) { return IsPostgresCode(err, "23503"); }
bool IsUniqueViolation(const Error& err) { return IsPostgresCode(err, "23505"); }

Error MissingReference(Error err, std::string_view what, std::int64_t id) {
    if (!IsForeignKeyViolation(err)) return err;
    return Error::Http(400, std::string(what) + " " + std::to_string(id) + " does not exist");
}

}  // namespace quorvalent::repositories
