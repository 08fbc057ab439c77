/*
 * Gives tests blocking SQL from outside the pool under test, and a database of their own for each
 * process. TestDatabase reads the server's settings from the environment, clones the template once
 * and registers an exit handler that drops the clone. DbTest copies those settings in SetUp, opens
 * pools on its io_context, and in TearDown keeps running that context until the pools are quiet.
 * Administrative statements go through the maintenance connection, the others through the clone's
 * settings.
 */
#include "support/db.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/interfaces/auth.h"
#include "internal/models/models.h"
#include "internal/tools/pgconn/pgconn.h"

namespace quorvalent::testing {

namespace {

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Database names cannot be bound as parameters, so they are put into the statement as quoted
// identifiers. A quote inside is doubled: a"b becomes "a""b".
std::string Quoted(std::string_view ident) {
    std::string out = "\"";
    for (char c : ident) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// A database name of this executable: its program name and process id.
std::string OwnDatabaseName() {
    std::string prog;
    if (auto exe = std::string(program_invocation_short_name); !exe.empty()) prog = exe;
    std::string name = "qv_";
    for (char c : prog) name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    // Cut before the process id is added, so the id survives whole. PostgreSQL keeps 63 bytes of a
    // name: 48, the underscore and up to 14 digits fit.
    if (name.size() > 48) name.resize(48);
    return name + "_" + std::to_string(::getpid());
}

struct Server {
    services::db::ConnSettings admin;  // the maintenance database
    std::string templ;
    std::string dbname;
};

// Allocated once and never freed, so the exit handler can still read it whatever the order in
// which static objects are destroyed.
Server* g_server = nullptr;

void DropOwnDatabase() {
    if (!g_server) return;
    DropDatabase(g_server->admin, g_server->dbname);
}

}  // namespace

Result<SqlRows> Sql(const services::db::ConnSettings& where, std::string_view sql, const services::db::Params& params) {
    auto conn = tools::pgconn::Conn::Open(where);
    if (!conn) return Fail(std::move(conn.error()));
    auto res = conn->Exec(sql, params);
    if (!res) return Fail(std::move(res.error()));
    SqlRows rows;
    for (int r = 0; r < res->Size(); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < res->Columns(); ++c) {
            // SQL NULL stays distinct from an empty text, which becomes "".
            if (res->IsNull(r, c)) row.emplace_back(std::nullopt);
            else row.emplace_back(std::string(res->Text(r, c)));
        }
    }
    return rows;
}

// Both statements run on the maintenance connection, since PostgreSQL cannot drop the database a
// session is connected to. The result of the first drop is ignored; a real problem shows up when
// the create fails.
Result<services::db::ConnSettings> CloneTemplate(const services::db::ConnSettings& admin, const std::string& templ,
                                                 const std::string& dbname) {
    (void)Sql(admin, "DROP DATABASE IF EXISTS " + Quoted(dbname) + " WITH (FORCE)");
    const std::string create = "CREATE DATABASE " + Quoted(dbname) + " TEMPLATE " + Quoted(templ);
    Result<SqlRows> created = Sql(admin, create);
    // A template in use by another session cannot be copied: that passes, so try again.
    for (int attempt = 0; !created && created.error().sqlstate == "55006" && attempt < 50; ++attempt) {
        // At most 50 retries, so about five seconds of waiting; an error with another SQLSTATE
        // ends the loop at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        created = Sql(admin, create);
    }
    if (!created)
        return Fail(
            Error::Plain("cannot create the test database from template " + templ + ": " + created.error().message));
    services::db::ConnSettings own = admin;
    own.dbname = dbname;
    return own;
}

std::optional<services::db::ConnSettings> ServerFromEnvironment(std::string* templ) {
    services::db::ConnSettings admin;
    admin.host = EnvOr("QV_PG_HOST");
    admin.port = EnvOr("QV_PG_PORT");
    admin.user = EnvOr("QV_PG_USER");
    admin.password = EnvOr("QV_PG_PASSWORD");
    admin.dbname = "postgres";
    if (templ) *templ = EnvOr("QV_PG_TEMPLATE");
    // The password is not checked, because a server may accept the user without one. The template
    // name has already been written to the caller's string by now, even when nullopt follows.
    if (admin.host.empty() || admin.port.empty() || admin.user.empty() || EnvOr("QV_PG_TEMPLATE").empty())
        return std::nullopt;
    return admin;
}

void DropDatabase(const services::db::ConnSettings& admin, const std::string& dbname) {
    (void)Sql(admin, "DROP DATABASE IF EXISTS " + Quoted(dbname) + " WITH (FORCE)");
}

const std::optional<services::db::ConnSettings>& TestDatabase(std::string* whyNot) {
    static std::optional<services::db::ConnSettings> settings;
    static std::string reason;
    static std::once_flag once;
    // Runs once for the process. A failure returns normally and so counts as done: later calls get
    // the same reason without another attempt.
    std::call_once(once, [] {
        Server s;
        auto admin = ServerFromEnvironment(&s.templ);
        if (admin) s.admin = *admin;
        if (!admin) {
            reason =
                "no test database: QV_PG_HOST, QV_PG_PORT, QV_PG_USER and QV_PG_TEMPLATE are not set "
                "(run the tests through scripts/test.sh)";
            return;
        }
        s.dbname = OwnDatabaseName();
        auto created = CloneTemplate(s.admin, s.templ, s.dbname);
        if (!created) {
            reason = created.error().message;
            return;
        }
        g_server = new Server(s);
        // Registered only after the clone succeeded, so the handler has a database to drop.
        std::atexit(DropOwnDatabase);
        settings = *created;
    });
    if (whyNot) *whyNot = reason;
    return settings;
}

void DbTest::SetUp() {
    std::string why;
    const auto& s = TestDatabase(&why);
    if (!s) GTEST_FAIL() << why;
    settings_ = *s;
}

void DbTest::TearDown() {
    // Let background work (roll-backs of dropped transactions) finish before the io_context goes;
    // a pool held elsewhere counts as done once all its connections are idle.
    std::vector<std::weak_ptr<services::db::Pool>> watched(pools_.begin(), pools_.end());
    pools_.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    io.restart();
    for (;;) {
        bool busy = false;
        for (const auto& w : watched) {
            if (auto p = w.lock()) {
                // The strong reference from lock() ends with this block, so the check itself keeps
                // no pool alive while io runs.
                const auto st = p->Stats();
                // A connection that is open but not idle is still in use: open 3, idle 2 means one
                // is busy. Queued waiters count as work too.
                busy = busy || st.open != st.idle || st.waiting != 0;
            }
        }
        if (!busy || std::chrono::steady_clock::now() >= deadline) break;
        io.run_one_for(std::chrono::milliseconds(50));
        // With no work left the context stops and would return at once from later runs.
        if (io.stopped()) io.restart();
    }
}

std::shared_ptr<services::db::Pool> DbTest::OpenPool(services::db::PoolOptions options,
                                                     std::optional<services::db::ConnSettings> where) {
    auto pool = services::db::NewPool(io.get_executor(), where ? *where : Settings(), options);
    auto st = Run(pool->Ping());
    EXPECT_TRUE(st) << "ping: " << (st ? "" : st.error().message);
    // Kept so that TearDown can drain it. A failed ping marks the test as failed but still returns
    // the pool.
    pools_.push_back(pool);
    return pool;
}

SqlRows DbTest::MustSql(std::string_view sql, const services::db::Params& params) {
    auto r = Sql(Settings(), sql, params);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    // The failed expectation does not stop the test, so callers must not index into the rows
    // unchecked.
    return r ? *r : SqlRows{};
}

void DbTest::ClearTables() {
    MustSql(
        "TRUNCATE place, thing, place_thing, tag, thing_tag, place_image, thing_image, thing_notification, "
        "thing_notification_mail, \"user\" RESTART IDENTITY");
}

std::string TokenForNewUser(const interfaces::Auth& auth, const services::db::ConnSettings& where,
                            const std::string& name) {
    // RETURNING hands back the new id from the same statement, as text because rows carry texts.
    auto rows =
        Sql(where, "INSERT INTO \"user\" (username, password) VALUES ($1, 'no hash') RETURNING id::text", {name});
    if (!rows) throw std::runtime_error("adding user " + name + ": " + rows.error().message);
    models::User u;
    u.ID = std::stoll(*(*rows)[0][0]);
    u.Username = name;
    auto token = auth.GenerateToken(u);
    if (!token) throw std::runtime_error(token.error().message);
    return *token;
}

}  // namespace quorvalent::testing
