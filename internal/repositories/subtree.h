#pragma once
#include <cstdint>
#include <vector>

#include "internal/repositories/common.h"

// The place-subtree expression: the place $1 and every place below it, at any depth, with the
// columns id, parent_id and depth (0 for $1). Each statement that uses it continues directly,
// without a blank, with its own select over `cte`. Each step looks up the children of each place
// found by the index on parent_id: the OFFSET 0 keeps PostgreSQL from turning a step into a hash
// join over the whole place table, which it chooses when it has no statistics yet (a table just
// filled, as after a restore), and then every level of a deep tree read the whole table: 100,000
// levels ran into the statement time-out.
#define QV_PLACE_SUBTREE                                                                              \
    "WITH RECURSIVE cte (id, parent_id, depth) AS (SELECT id, parent_id, 0 FROM place WHERE id = $1 " \
    "UNION ALL SELECT c.id, c.parent_id, cte.depth + 1 FROM cte, LATERAL (SELECT p.id, p.parent_id "  \
    "FROM place p WHERE p.parent_id = cte.id OFFSET 0) c )"

namespace quorvalent::repositories {

// The ids of the subtree alone. Every read over a subtree takes these first and then fetches its
// rows with "= ANY($1)": joining the recursive expression with whole tables made PostgreSQL hash
// every row of them, and a small place among many cost as much as the largest.
inline boost::asio::awaitable<Result<std::vector<std::int64_t>>> SubtreeIDs(db::Pool& pool, std::int64_t placeID) {
    return QueryList<std::int64_t>(pool, QV_PLACE_SUBTREE "SELECT id FROM cte", {db::Int(placeID)},
                                   [](const db::Rows& rows, int r, std::int64_t& id) { return ScanRow(rows, r, id); });
}

}  // namespace quorvalent::repositories
