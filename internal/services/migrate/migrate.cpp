#include "internal/services/migrate/migrate.h"

#include <charconv>

#include "internal/core/embedded.h"
#include "internal/services/db/db.h"
#include "internal/services/pgconn/pgconn.h"

namespace quorvalent::services::migrate {

namespace {

// The tables of version 1, as db/migrations/0001_initial.sql makes them.
constexpr int kVersion1Tables = 9;
constexpr std::string_view kProbeSQL =
    "SELECT to_regclass('schema_migrations') IS NOT NULL, num_nonnulls(to_regclass('place'), to_regclass('thing'), "
    "to_regclass('place_thing'), to_regclass('tag'), to_regclass('thing_tag'), to_regclass('place_image'), "
    "to_regclass('thing_image'), to_regclass('thing_notification'), to_regclass('\"user\"')), "
    "(SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%')";
constexpr std::string_view kRecordedSQL = "SELECT coalesce(max(version), 0) FROM schema_migrations";
constexpr std::string_view kCreateTableSQL =
    "CREATE TABLE schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
    "applied_at timestamptz NOT NULL DEFAULT now())";
constexpr std::string_view kRecordSQL = "INSERT INTO schema_migrations (version, name) VALUES ($1, $2)";
// Two runs at once (two instances starting) take turns; the key is this system's own.
constexpr std::string_view kLockSQL = "SELECT pg_advisory_lock(7142867301152518190)";
constexpr std::string_view kUnlockSQL = "SELECT pg_advisory_unlock(7142867301152518190)";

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

Result<int> RecordedFromRows(const db::Rows& rows) {
    auto v = rows.GetInt(0, 0);
    if (!v) return Fail(std::move(v.error()));
    return static_cast<int>(*v);
}

std::string Behind(int version) {
    return "database schema is at version " + std::to_string(version) + ", this server needs version " +
           std::to_string(LatestVersion()) + ": run migrate first";
}

std::string Ahead(int version) {
    return "database schema is at version " + std::to_string(version) + ", newer than version " +
           std::to_string(LatestVersion()) + " of this program: run a release that knows it";
}

Result<Probe> ProbeOn(pgconn::Conn& conn) {
    auto rows = conn.Exec(kProbeSQL);
    if (!rows) return Fail(std::move(rows.error()));
    auto p = ProbeFromRows(*rows);
    if (!p || !p->hasTable) return p;
    auto recorded = conn.Exec(kRecordedSQL);
    if (!recorded) return Fail(std::move(recorded.error()));
    auto v = RecordedFromRows(*recorded);
    if (!v) return Fail(std::move(v.error()));
    p->recorded = *v;
    return p;
}

// Runs the statements in one transaction; a failure rolls it back.
Status InTransaction(pgconn::Conn& conn, const std::function<Status()>& body) {
    if (auto begun = conn.Exec("BEGIN"); !begun) return Fail(std::move(begun.error()));
    auto st = body();
    if (st) {
        if (auto done = conn.Exec("COMMIT"); !done) st = Fail(std::move(done.error()));
        else return {};
    }
    (void)conn.Exec("ROLLBACK");
    return st;
}

Status ApplyLocked(pgconn::Conn& conn, std::span<const Migration> migrations,
                   const std::function<void(const std::string&)>& report) {
    auto probe = ProbeOn(conn);
    if (!probe) return Fail(std::move(probe.error()));
    auto version = VersionOf(*probe);
    if (!version) return Fail(std::move(version.error()));
    const int latest = migrations.empty() ? 0 : migrations.back().version;
    if (*version > latest) return Fail(Error::Plain(Ahead(*version)));

    if (!probe->hasTable) {
        auto st = InTransaction(conn, [&]() -> Status {
            if (auto r = conn.Exec(kCreateTableSQL); !r) return Fail(std::move(r.error()));
            if (*version == 1) {
                if (auto r = conn.Exec(kRecordSQL, db::Args(db::Int(1), db::Text(migrations.front().name))); !r)
                    return Fail(std::move(r.error()));
            }
            return {};
        });
        if (!st) return st;
        if (*version == 1) report("recognised the existing schema as version 1 (" + migrations.front().name + ")");
    }

    for (const auto& m : migrations) {
        if (m.version <= *version) continue;
        const std::string at = "the database stays at version " + std::to_string(*version);
        bool endedItself = false;
        auto st = InTransaction(conn, [&]() -> Status {
            if (auto r = conn.Exec(m.sql); !r) return Fail(std::move(r.error()));
            // A file that ends the transaction itself is no longer applied all or nothing.
            if (!conn.InTransaction()) {
                endedItself = true;
                return Fail(Error::Plain("the file ends its transaction itself (COMMIT or ROLLBACK)"));
            }
            if (auto r = conn.Exec(kRecordSQL, db::Args(db::Int(m.version), db::Text(m.name))); !r)
                return Fail(std::move(r.error()));
            return {};
        });
        if (!st && endedItself)
            return Fail(Error::Plain(m.name + ": " + st.error().message + ": what it did up to there stays but is "
                                     "not recorded (" + at + "); remove that statement and check the database"));
        if (!st) return Fail(Error::Plain(m.name + ": " + st.error().message + "; nothing of it was applied, " + at));
        *version = m.version;
        report("applied " + m.name);
    }
    return {};
}

}  // namespace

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
    if (probe->hasTable) {
        auto recorded = co_await pool.Query(kRecordedSQL, {});
        if (!recorded) co_return Fail(std::move(recorded.error()));
        auto v = RecordedFromRows(*recorded);
        if (!v) co_return Fail(std::move(v.error()));
        probe->recorded = *v;
    }
    auto version = VersionOf(*probe);
    if (!version) co_return Fail(std::move(version.error()));
    if (*version < LatestVersion()) co_return Fail(Error::Plain(Behind(*version)));
    if (*version > LatestVersion()) co_return Fail(Error::Plain(Ahead(*version)));
    co_return Status{};
}

Result<int> CurrentVersion(pgconn::Conn& conn) {
    auto probe = ProbeOn(conn);
    if (!probe) return Fail(std::move(probe.error()));
    return VersionOf(*probe);
}

Status Apply(pgconn::Conn& conn, std::span<const Migration> migrations,
             const std::function<void(const std::string&)>& report) {
    if (auto locked = conn.Exec(kLockSQL); !locked) return Fail(std::move(locked.error()));
    auto st = ApplyLocked(conn, migrations, report);
    (void)conn.Exec(kUnlockSQL);
    return st;
}

}  // namespace quorvalent::services::migrate
