/*
 * Decides whether the connected database has the schema version this program was built with.
 * CheckSchema queries the pool, ProbeFromRows and RecordedFromRows turn the answers into a Probe,
 * and VersionOf derives a version from it or refuses the database. That version is compared with
 * LatestVersion, taken from the embedded migration files. Nothing here applies a migration; a
 * mismatch comes back as an error text.
 */
#include "internal/services/schema/schema.h"

#include <charconv>
#include <vector>

#include "internal/core/embedded.h"
#include "internal/services/db/db.h"

namespace quorvalent::services::schema {

namespace {

// The tables of version 1, as db/migrations/0001_initial.sql makes them.
constexpr int kVersion1Tables = 9;

std::string Behind(int version) {
    return "database schema is at version " + std::to_string(version) + ", this server needs version " +
           std::to_string(LatestVersion()) + ": run migrate first";
}

}  // namespace

// Takes exactly one row with the columns in this order: table present, known tables, all tables.
// `recorded` keeps its default until CheckSchema fills it.
Result<Probe> ProbeFromRows(const db::Rows& rows) {
    if (rows.Size() != 1) return Fail(Error::Plain("schema probe: no answer"));
    Probe p;
    p.hasTable = rows.Text(0, 0) == "t";
    auto n = rows.GetInt(0, 1);
    if (!n) return Fail(std::move(n.error()));
    p.knownTables = static_cast<int>(*n);
    auto all = rows.GetInt(0, 2);
    if (!all) return Fail(std::move(all.error()));
    p.allTables = static_cast<int>(*all);
    return p;
}

// Expects a row to be there; unlike ProbeFromRows it does not test the size first.
Result<int> RecordedFromRows(const db::Rows& rows) {
    auto v = rows.GetInt(0, 0);
    if (!v) return Fail(std::move(v.error()));
    return static_cast<int>(*v);
}

std::string AheadText(int version) {
    return "database schema is at version " + std::to_string(version) + ", newer than version " +
           std::to_string(LatestVersion()) + " of this program: run a release that knows it";
}

// The static vector is filled on the first call and lives as long as the process, so the span may
// be kept. The order is that of the embedded list, and LatestVersion relies on the highest number
// being last.
std::span<const Migration> BuiltIn() {
    static const std::vector<Migration> all = [] {
        std::vector<Migration> out;
        for (const auto& a : embedded::Migrations()) {
            int v = 0;
            std::from_chars(a.name.data(), a.name.data() + a.name.size(), v);  // "0002_..." -> 2
            out.push_back(Migration{v, std::string(a.name), a.bytes});
        }
        return out;
    }();
    return all;
}

int LatestVersion() { return BuiltIn().empty() ? 0 : BuiltIn().back().version; }

// A recorded version is taken as it is, without looking at the table counts. They matter only
// without a record: 9 known gives 1, 0 known of 0 gives 0, and 4 known or 0 known of 6 are errors.
Result<int> VersionOf(const Probe& p) {
    if (p.hasTable) return p.recorded;
    if (p.knownTables == kVersion1Tables) return 1;
    // Empty: the schema may go in. Tables of someone else's: it must not be mixed into them.
    if (p.knownTables == 0 && p.allTables == 0) return 0;
    if (p.knownTables == 0)
        return Fail(Error::Plain("the database holds " + std::to_string(p.allTables) +
                                 " tables, none of them this system's, and no schema_migrations table: it is "
                                 "another application's (check DB_NAME); the schema goes only into an empty "
                                 "database"));
    return Fail(Error::Plain("the database holds " + std::to_string(p.knownTables) + " of the " +
                             std::to_string(kVersion1Tables) +
                             " tables of schema version 1 and no schema_migrations table: it was not made by "
                             "this system (check DB_NAME), or its schema was changed by hand"));
}

boost::asio::awaitable<Status> CheckSchema(db::Pool& pool) {
    auto rows = co_await pool.Query(kProbeSQL, {});
    if (!rows) co_return Fail(std::move(rows.error()));
    auto probe = ProbeFromRows(*rows);
    if (!probe) co_return Fail(std::move(probe.error()));
    // The version table is queried only if the probe found it, since a query on a missing table
    // would fail and hide the clearer answer of VersionOf.
    if (probe->hasTable) {
        auto recorded = co_await pool.Query(kRecordedSQL, {});
        if (!recorded) co_return Fail(std::move(recorded.error()));
        auto v = RecordedFromRows(*recorded);
        if (!v) co_return Fail(std::move(v.error()));
        probe->recorded = *v;
    }
    auto version = VersionOf(*probe);
    if (!version) co_return Fail(std::move(version.error()));
    // Behind and ahead get separate texts because the remedies differ: run migrate, or run a newer
    // program. Only equality passes.
    if (*version < LatestVersion()) co_return Fail(Error::Plain(Behind(*version)));
    if (*version > LatestVersion()) co_return Fail(Error::Plain(AheadText(*version)));
    co_return Status{};
}

}  // namespace quorvalent::services::schema
