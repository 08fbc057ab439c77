// Schema migrations: the migrate tool run as its own process on real databases, the all-or-nothing
// rule for each file, and the server's refusal of a database that is behind or ahead.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "internal/tools/migrate/migrate.h"
#include "internal/tools/pgconn/pgconn.h"
#include "support/db.h"
#include "support/process.h"

namespace quorvalent::testing {
namespace {

namespace migrate = tools::migrate;
namespace schema = services::schema;
using SqlRow = std::vector<std::optional<std::string>>;

const char* const kTables[] = {"place",       "thing",       "place_thing",        "tag",     "thing_tag",
                               "place_image", "thing_image", "thing_notification", "\"user\""};

// Each test gets empty databases of its own on the test server.
class MigrateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto admin = ServerFromEnvironment();
        if (!admin) GTEST_FAIL() << "no test database: run through make test";
        admin_ = *admin;
    }
    void TearDown() override {
        for (const auto& name : made_) DropDatabase(admin_, name);
    }
    services::db::ConnSettings EmptyDatabase() {
        const std::string name = "qv_migrate_" + std::to_string(::getpid()) + "_" + std::to_string(made_.size());
        DropDatabase(admin_, name);
        auto created = Sql(admin_, "CREATE DATABASE \"" + name + "\"");
        EXPECT_TRUE(created) << created.error().message;
        made_.push_back(name);
        auto s = admin_;
        s.dbname = name;
        return s;
    }
    SqlRows Must(const services::db::ConnSettings& where, const std::string& sql) {
        auto r = Sql(where, sql);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
        return r ? *r : SqlRows{};
    }
    ProcessResult Migrate(const services::db::ConnSettings& where, std::vector<std::string> args = {}) {
        WriteFile(dir_ / "migrate.env", DatabaseConfig(where));
        args.insert(args.begin(), {QV_MIGRATE_BINARY, "-config", (dir_ / "migrate.env").string()});
        return RunProcess(args);
    }
    // Every row of every table of version 1, as text.
    std::vector<std::string> Contents(const services::db::ConnSettings& where) {
        std::vector<std::string> out;
        for (const char* t : kTables)
            // The folded copies that migration 5 derives from the texts are no data of their own.
            for (auto& row :
                 Must(where, std::string("SELECT regexp_replace(row_to_json(t)::text, "
                                         "',\"(title|description)_search\":\"([^\"\\\\]|\\\\.)*\"', '', 'g') FROM ") +
                                 t + " t ORDER BY 1"))
                out.push_back(std::string(t) + " " + *row[0]);
        return out;
    }

    services::db::ConnSettings admin_;
    std::vector<std::string> made_;
    ScratchDir dir_{"qv-migrate"};
};

// A household in a database made from the first schema as it was applied before migrations
// existed: the tool recognises it, brings it to this build's version and loses nothing.
TEST_F(MigrateTest, UpgradesAHouseholdMadeFromTheFirstSchemaWithoutLoss) {
    const auto db = EmptyDatabase();
    Must(db, std::string(schema::BuiltIn().front().sql));
    Must(db, R"SQL(
        INSERT INTO place (id, parent_id, title) VALUES (1, NULL, 'House'), (2, 1, 'Kitchen'), (3, 2, 'Drawer');
        INSERT INTO thing (id, title, description) VALUES (1, 'Knife', 'sharp'), (2, 'Spoon', ''), (3, 'Torch', 'AA');
        INSERT INTO place_thing (place_id, thing_id) VALUES (3, 1), (3, 2), (1, 3);
        INSERT INTO tag (id, title, style) VALUES (1, 'Metal', 'grey'), (2, 'Camping', 'green');
        INSERT INTO thing_tag (thing_id, tag_id) VALUES (1, 1), (2, 1), (3, 2);
        INSERT INTO place_image (place_id, image) VALUES (2, '/files/kitchen.jpg');
        INSERT INTO thing_image (thing_id, image) VALUES (1, '/files/knife.png'), (3, '/files/torch.jpg');
        INSERT INTO thing_notification (thing_id, notification_date) VALUES (3, '2030-01-02 03:04:05+00');
        INSERT INTO "user" (username, password) VALUES ('alice', '$2a$10$abcdefghijklmnopqrstuv');
    )SQL");
    const auto before = Contents(db);
    ASSERT_EQ(before.size(), 19u);

    const auto run = Migrate(db);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = "recognised the existing schema as version 1 (0001_initial.sql)\n";
    for (const auto& m : schema::BuiltIn())
        if (m.version > 1) expected += "applied " + m.name + "\n";
    expected += "database schema is at version " + std::to_string(schema::LatestVersion()) + "\n";
    EXPECT_EQ(run.out, expected);

    // Every account starts at the first credential version (migration 3), so its tokens stay good.
    auto expectedAfter = before;
    for (auto& row : expectedAfter)
        if (row.starts_with("\"user\" ")) row.insert(row.size() - 1, ",\"credential_version\":1");
    EXPECT_EQ(Contents(db), expectedAfter);
    EXPECT_EQ(Must(db, "SELECT count(*), max(version) FROM schema_migrations")[0],
              (SqlRow{std::to_string(schema::LatestVersion()), std::to_string(schema::LatestVersion())}));

    const auto again = Migrate(db);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");  // nothing pending, nothing said
    const auto status = Migrate(db, {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    const auto v = std::to_string(schema::LatestVersion());
    EXPECT_EQ(status.out, "database schema version " + v + ", this build's " + v + "\n");
}

TEST_F(MigrateTest, AnEmptyDatabaseGetsEveryMigrationAndTwoRunsAtOnceTakeTurns) {
    const auto db = EmptyDatabase();
    ProcessResult first, second;
    std::thread t([&] { first = Migrate(db); });
    second = Migrate(db);
    t.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    // One of them did the work, the other found nothing to do.
    const std::string all = first.out + second.out;
    EXPECT_NE(all.find("applied 0001_initial.sql\n"), std::string::npos) << all;
    EXPECT_TRUE(first.out.empty() != second.out.empty()) << all;
    EXPECT_EQ(Must(db, "SELECT count(*) FROM schema_migrations")[0][0], std::to_string(schema::LatestVersion()));
    EXPECT_EQ(Must(db,
                   "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename IN ('place', "
                   "'thing', 'place_thing', 'tag', 'thing_tag', 'place_image', 'thing_image', "
                   "'thing_notification', 'user')")[0][0],
              "9");
}

// A database of another application's tables is not this system's: the schema does not go in
// beside them, and nothing is written.
TEST_F(MigrateTest, RefusesADatabaseThatHoldsOnlyOtherTables) {
    const auto db = EmptyDatabase();
    Must(db, "CREATE TABLE invoice (id int); CREATE SCHEMA books; CREATE TABLE books.ledger (id int)");
    const auto run = Migrate(db);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the database holds 2 tables, none of them this system's, and no schema_migrations table"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Must(db, "SELECT to_regclass('schema_migrations') IS NULL, to_regclass('place') IS NULL")[0],
              (SqlRow{"t", "t"}));
    EXPECT_EQ(Migrate(db, {"status"}).status, 1);
}

// Later files are applied in order, each with its record in one transaction: a failing file
// leaves nothing behind and the version where it was.
TEST_F(MigrateTest, EachFileIsAppliedAllOrNothing) {
    const auto db = EmptyDatabase();
    auto conn = tools::pgconn::Conn::Open(db);
    ASSERT_TRUE(conn) << conn.error().message;
    std::vector<schema::Migration> list(schema::BuiltIn().begin(), schema::BuiltIn().end());
    const int n = schema::LatestVersion();
    list.push_back({n + 1, "good.sql", "CREATE TABLE extra (id int); ALTER TABLE thing ADD COLUMN note text;"});
    list.push_back({n + 2, "bad.sql", "CREATE TABLE half (id int); INSERT INTO half VALUES (1); SELECT no_such();"});
    std::vector<std::string> said;
    auto st = migrate::Apply(*conn, list, [&](const std::string& line) { said.push_back(line); });
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("bad.sql: function no_such() does not exist"), std::string::npos)
        << st.error().message;
    EXPECT_NE(
        st.error().message.find("nothing of it was applied, the database stays at version " + std::to_string(n + 1)),
        std::string::npos)
        << st.error().message;
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "applied good.sql");
    EXPECT_EQ(Must(db, "SELECT to_regclass('extra') IS NOT NULL, to_regclass('half') IS NULL")[0], (SqlRow{"t", "t"}));
    EXPECT_EQ(*migrate::CurrentVersion(*conn), n + 1);

    // A file that commits on its own breaks the rule: refused by name, and not recorded.
    list.back() = {n + 2, "commits.sql", "CREATE TABLE early (id int); COMMIT;"};
    st = migrate::Apply(*conn, list, [](const std::string&) {});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("commits.sql: the file ends its transaction itself"), std::string::npos)
        << st.error().message;
    EXPECT_EQ(*migrate::CurrentVersion(*conn), n + 1);
}

// The server refuses a database that is not at its version, with one log line saying why.
TEST_F(MigrateTest, TheServerStartsOnlyOnItsOwnVersion) {
    const auto v = std::to_string(schema::LatestVersion());
    struct Case {
        std::string name, setup, log;
    };
    const std::vector<Case> cases = {
        {"empty", "", "database schema is at version 0, this server needs version " + v + ": run migrate first"},
        {"ahead", "migrate;INSERT INTO schema_migrations (version, name) VALUES (999, 'future.sql')",
         "database schema is at version 999, newer than version " + v + " of this program"},
        {"foreign", "CREATE TABLE place (id int); CREATE TABLE thing (id int)",
         "the database holds 2 of the 9 tables of schema version 1 and no schema_migrations table"},
        {"current", "migrate", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto db = EmptyDatabase();
        std::string sql = c.setup;
        if (sql.starts_with("migrate")) {
            ASSERT_EQ(Migrate(db).status, 0);
            sql = sql.substr(std::min(sql.size(), std::string("migrate;").size()));
        }
        if (!sql.empty()) Must(db, sql);
        const int port = FreePort();
        WriteFile(dir_ / "app.env", DatabaseConfig(db) + "APP_PORT=" + std::to_string(port) + "\nJWT_SECRET_KEY=k\n");
        const std::vector<std::string> argv = {QV_APP_BINARY, "-config", (dir_ / "app.env").string()};
        if (c.log.empty()) {
            Child app(argv);
            EXPECT_TRUE(app.WaitForPort(port)) << app.Log();
            continue;
        }
        const auto run = RunProcess(argv, {.timeout = std::chrono::seconds(30)});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]+\n)"))) << run.err;
        EXPECT_NE(run.err.find(c.log), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace quorvalent::testing
