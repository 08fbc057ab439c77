#pragma once
// Schema migrations: the numbered files of db/migrations, compiled into the programs at build
// time, and the table schema_migrations that records which of them ran. A database made from
// the first schema before this table existed (nine tables, no record) counts as version 1.
//
// Compiled in rather than read from an installed directory: the server and the migrate tool of
// one build then agree on the version by construction, and an installation has no SQL files that
// could drift from its programs. Adding a migration is adding the next numbered file.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace quorvalent::services::db { class Pool; }
namespace quorvalent::services::pgconn { class Conn; }

namespace quorvalent::services::migrate {

struct Migration {
    int version;           // from the file name: 0002_reminder_mail.sql is version 2
    std::string name;      // the file name
    std::string_view sql;  // statements only: the tool wraps each file in a transaction
};

// The migrations of db/migrations in order, numbered 1, 2, 3, ... without gaps (the build checks).
std::span<const Migration> BuiltIn();
// The version this build serves: the last built-in migration's.
int LatestVersion();

// What the catalog says of a database.
struct Probe {
    bool hasTable = false;  // schema_migrations exists
    int knownTables = 0;    // how many of version 1's nine tables exist
    int recorded = 0;       // the highest recorded version (0 without the table or a row)
    int allTables = 0;      // every table outside the system's own schemas, ours included
};

// The version of a probed database: the recorded one; 1 for the nine tables without a record;
// 0 for an empty one. Some but not all of them without a record is an error: no version of this
// system looks like that; so is a database with tables of which none is this system's.
Result<int> VersionOf(const Probe& p);

// The server's check at start: passes when the database is at LatestVersion(); otherwise the
// error says which way it is off and what to do.
boost::asio::awaitable<Status> CheckSchema(db::Pool& pool);

// The version of the database on `conn` (blocking).
Result<int> CurrentVersion(pgconn::Conn& conn);

// Applies every migration of `migrations` above the database's version, each in a transaction of
// its own together with its record, in order; `report` gets one line per step taken (nothing when
// nothing was pending). Concurrent runs wait for each other. Stops at the first failure, whose
// text names the file; what that file did is rolled back and the earlier ones stay.
Status Apply(pgconn::Conn& conn, std::span<const Migration> migrations,
             const std::function<void(const std::string&)>& report);

}  // namespace quorvalent::services::migrate
