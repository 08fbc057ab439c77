#pragma once
// The schema versions this build knows: the numbered files of db/migrations, compiled into the
// programs at build time, and the table schema_migrations that records which of them ran. A
// database made from the first schema before this table existed (nine tables, no record) counts
// as version 1. The server checks the version at start; the migrate tool applies what is pending.
//
// Compiled in rather than read from an installed directory: the server and the migrate tool of
// one build then agree on the version by construction, and an installation has no SQL files that
// could drift from its programs. Adding a migration is adding the next numbered file.
#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace quorvalent::services::db {
class Pool;
class Rows;
}  // namespace quorvalent::services::db

namespace quorvalent::services::schema {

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

// The statements that probe a database, and the reading of their rows: shared with the migrate tool.
inline constexpr std::string_view kProbeSQL =
    "SELECT to_regclass('schema_migrations') IS NOT NULL, num_nonnulls(to_regclass('place'), to_regclass('thing'), "
    "to_regclass('place_thing'), to_regclass('tag'), to_regclass('thing_tag'), to_regclass('place_image'), "
    "to_regclass('thing_image'), to_regclass('thing_notification'), to_regclass('\"user\"')), "
    "(SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%')";
inline constexpr std::string_view kRecordedSQL = "SELECT coalesce(max(version), 0) FROM schema_migrations";
Result<Probe> ProbeFromRows(const db::Rows& rows);
Result<int> RecordedFromRows(const db::Rows& rows);
// The refusal of a database that a newer release has migrated.
std::string AheadText(int version);

}  // namespace quorvalent::services::schema
