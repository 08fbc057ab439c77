/*
 * Tells which schema version a database is at and brings it up to date, one transaction per
 * migration. Apply takes an advisory lock, and ApplyLocked then probes the database, creates the
 * record table if it is absent and runs what is newer than the version found. The probe has to
 * follow the lock, so that a run that waited sees what the earlier one applied. Everything goes
 * over one connection, because the lock and the open transaction both belong to its session.
 */
#include "internal/tools/migrate/migrate.h"

#include "internal/services/db/db.h"
#include "internal/tools/pgconn/pgconn.h"

namespace quorvalent::tools::migrate {

using namespace services::schema;
namespace db = services::db;

namespace {

constexpr std::string_view kCreateTableSQL =
    "CREATE TABLE schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
    "applied_at timestamptz NOT NULL DEFAULT now())";
constexpr std::string_view kRecordSQL = "INSERT INTO schema_migrations (version, name) VALUES ($1, $2)";
// Two runs at once (two instances starting) take turns; the key is this system's own.
constexpr std::string_view kLockSQL = "SELECT pg_advisory_lock(7142867301152518190)";
// The key must equal the one in kLockSQL, or the lock stays held until the session ends.
constexpr std::string_view kUnlockSQL = "SELECT pg_advisory_unlock(7142867301152518190)";

// The recorded version is queried only when the first query found the table, since selecting from
// an absent table would be an error.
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
    // The body must return every failure it meets: PostgreSQL answers COMMIT in a failed
    // transaction with a rollback and no error. A COMMIT that does fail replaces the status and
    // goes on to the ROLLBACK.
    if (st) {
        if (auto done = conn.Exec("COMMIT"); !done) st = Fail(std::move(done.error()));
        else return {};
    }
    (void)conn.Exec("ROLLBACK");
    // The result of the ROLLBACK is dropped so that the caller sees the first error. If the
    // transaction has already ended, the server merely warns.
    return st;
}

Status ApplyLocked(pgconn::Conn& conn, std::span<const Migration> migrations,
                   const std::function<void(const std::string&)>& report) {
    auto probe = ProbeOn(conn);
    if (!probe) return Fail(std::move(probe.error()));
    auto version = VersionOf(*probe);
    if (!version) return Fail(std::move(version.error()));
    // Relies on the migrations being in ascending order. An empty list counts as 0, so a database
    // at version 1 would then be refused as ahead.
    const int latest = migrations.empty() ? 0 : migrations.back().version;
    if (*version > latest) return Fail(Error::Plain(AheadText(*version)));

    if (!probe->hasTable) {
        auto st = InTransaction(conn, [&]() -> Status {
            if (auto r = conn.Exec(kCreateTableSQL); !r) return Fail(std::move(r.error()));
            // Version 1 without the table is a schema that was never recorded; the row keeps later
            // runs from starting at the first migration. front() exists here, because version 1
            // passes the check against latest only with a non-empty list.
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
        // At version 3 with migrations 1 to 5, the first three are skipped and 4 runs; the version
        // then becomes 4, which is what a failure of 5 would name.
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
            return Fail(Error::Plain(m.name + ": " + st.error().message +
                                     ": what it did up to there stays but is "
                                     "not recorded (" +
                                     at + "); remove that statement and check the database"));
        if (!st) return Fail(Error::Plain(m.name + ": " + st.error().message + "; nothing of it was applied, " + at));
        *version = m.version;
        report("applied " + m.name);
    }
    return {};
}

}  // namespace

Result<int> CurrentVersion(pgconn::Conn& conn) {
    auto probe = ProbeOn(conn);
    if (!probe) return Fail(std::move(probe.error()));
    return VersionOf(*probe);
}

Status Apply(pgconn::Conn& conn, std::span<const Migration> migrations,
             const std::function<void(const std::string&)>& report) {
    // The lock is held by the session, not by a transaction, so it outlasts the commits made under
    // it.
    if (auto locked = conn.Exec(kLockSQL); !locked) return Fail(std::move(locked.error()));
    auto st = ApplyLocked(conn, migrations, report);
    (void)conn.Exec(kUnlockSQL);
    return st;
}

}  // namespace quorvalent::tools::migrate
