#pragma once
// The answer that the read, the add and the update of one row share: the row as it is stored
// now, its times in the client's zone, mapped to its response body, with status 200. A row that
// is not there is NotFound, answered by the error handler.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <utility>

#include "internal/core/error.h"
#include "internal/helpers/location.h"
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

}  // namespace quorvalent::api::v1
