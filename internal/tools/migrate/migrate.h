#pragma once
// The migrate tool's work: the schema version of a database over the tool's plain connection, and
// applying the pending built-in migrations (internal/services/schema) in order.
#include <functional>
#include <span>
#include <string>

#include "internal/core/error.h"
#include "internal/services/schema/schema.h"

namespace quorvalent::tools::pgconn {
class Conn;
}  // namespace quorvalent::tools::pgconn

namespace quorvalent::tools::migrate {

// The version of the database on `conn` (blocking).
Result<int> CurrentVersion(pgconn::Conn& conn);

// Applies every migration of `migrations` above the database's version, each in a transaction of
// its own together with its record, in order; `report` gets one line per step taken (nothing when
// nothing was pending). Concurrent runs wait for each other. Stops at the first failure, whose
// text names the file; what that file did is rolled back and the earlier ones stay.
Status Apply(pgconn::Conn& conn, std::span<const services::schema::Migration> migrations,
             const std::function<void(const std::string&)>& report);

}  // namespace quorvalent::tools::migrate
