#pragma once
// The answer that the read, the add and the update of one row share: the row as it is stored
// now, its times in the client's zone, mapped to its response body, with status 200. A row that
// is not there is NotFound, answered by the error handler. The add and the update of a row that
// is written alone are here too, so that a field of such a row is written only in its record,
// its body and their mapping (mappers::To...Record).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <utility>

#include "internal/core/error.h"
#include "internal/helpers/location.h"
#include "internal/server/bind.h"
#include "internal/server/http.h"

namespace quorvalent::api::v1 {

// `repo.Get(key)` reads the row; `map` is its mapping function (mappers::ConvertTo...ResponseDTO).
template <class Repository, class Map>
boost::asio::awaitable<Status> AnswerRow(server::Context& ctx, const Repository& repo, std::int64_t key, Map map) {
    auto row = co_await repo.Get(key);
    if (!row) co_return Fail(std::move(row.error()));
    helpers::ApplyLocation(ctx, *row);
    ctx.Json(map(std::move(*row)));
    co_return Status{};
}

// Binds and validates the body, adds the record `toRecord` makes of it and answers the new row
// (read back for the database's times).
template <class Repository, class Record, class Body, class Map>
boost::asio::awaitable<Status> AddRow(server::Context& ctx, const Repository& repo, Record (*toRecord)(const Body&),
                                      Map map) {
    Body body;
    if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
    const Record record = toRecord(body);
    auto id = co_await repo.Add(record, nullptr);
    if (!id) co_return Fail(std::move(id.error()));
    co_return co_await AnswerRow(ctx, repo, *id, map);
}

// The same for an update of the row `key`, which is not looked up first: a key without a row is
// NotFound, answered like a read of it.
template <class Repository, class Record, class Body, class Map>
boost::asio::awaitable<Status> UpdateRow(server::Context& ctx, const Repository& repo, std::int64_t key,
                                         Record (*toRecord)(std::int64_t, const Body&), Map map) {
    Body body;
    if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
    const Record record = toRecord(key, body);
    if (auto st = co_await repo.Update(record, nullptr); !st) co_return st;
    co_return co_await AnswerRow(ctx, repo, key, map);
}

}  // namespace quorvalent::api::v1
