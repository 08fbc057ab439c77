// The helpers every repository is built from, against the real schema.
#include <gtest/gtest.h>

#include "internal/models/models.h"
#include "internal/repositories/common.h"
#include "support/db.h"

namespace quorvalent {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using repositories::ScanRow;
using testing::DbTest;
using namespace std::chrono;

Status ScanPlace(const services::db::Rows& r, int row, models::Place& p) {
    return ScanRow(r, row, p.ID, p.ParentID, p.Title, p.CreatedAt, p.UpdatedAt);
}

const char* const kGetPlace = "SELECT id, parent_id, title, created_at, updated_at FROM place WHERE id = $1";

class CommonTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        ClearTables();
        pool = OpenPool({.maxOpen = 2});
    }
    std::shared_ptr<services::db::Pool> pool;
};

TEST_F(CommonTest, InsertReadsTheNewIdAndOneRowReadsItBack) {
    auto id = Run(repositories::InsertReturningId(
        *pool, "INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id",
        {services::db::Text("Room"), services::db::NullableInt(std::nullopt)}, nullptr));
    ASSERT_TRUE(id) << id.error().message;
    auto child =
        Run(repositories::InsertReturningId(*pool, "INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id",
                                            {services::db::Text("Box"), services::db::NullableInt(*id)}, nullptr));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_GT(*child, *id);

    auto room = Run(repositories::QueryOne<models::Place>(*pool, kGetPlace, {services::db::Int(*id)}, ScanPlace));
    ASSERT_TRUE(room) << room.error().message;
    EXPECT_EQ(room->ID, *id);
    EXPECT_EQ(room->Title, "Room");
    EXPECT_FALSE(room->ParentID.has_value());
    EXPECT_EQ(room->CreatedAt, room->UpdatedAt);  // both set by the database on insert

    auto box = Run(repositories::QueryOne<models::Place>(*pool, kGetPlace, {services::db::Int(*child)}, ScanPlace));
    ASSERT_TRUE(box) << box.error().message;
    EXPECT_EQ(box->ParentID, std::optional<std::int64_t>(*id));
}

TEST_F(CommonTest, OneRowReadWithoutARowGivesTheNoRowsError) {
    auto missing =
        Run(repositories::QueryOne<models::Place>(*pool, kGetPlace, {services::db::Int(987654321)}, ScanPlace));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(Error::Kind::NotFound));
    EXPECT_EQ(missing.error().message, "sql: no rows in result set");
}

TEST_F(CommonTest, ListReadGivesAllRowsOrNothing) {
    using Row = std::pair<std::int64_t, std::string>;
    auto scan = [](const services::db::Rows& r, int i, Row& out) { return ScanRow(r, i, out.first, out.second); };

    auto empty = Run(repositories::QueryList<Row>(*pool, "SELECT id, title FROM tag WHERE id < 0", {}, scan));
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->empty());

    auto two = Run(repositories::QueryList<Row>(
        *pool, "SELECT * FROM (VALUES (1::bigint, 'a'), (2, 'b')) v (id, title) ORDER BY id", {}, scan));
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(*two, (std::vector<Row>{{1, "a"}, {2, "b"}}));

    // The second row holds a null where the record cannot: no list, and the reason.
    auto bad = Run(repositories::QueryList<Row>(
        *pool, "SELECT * FROM (VALUES (1::bigint, 'a'), (NULL, 'b')) v (id, title) ORDER BY id", {}, scan));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "sql: Scan error on column index 0, name \"id\": converting NULL to int64 is unsupported");
    auto notNumber = Run(repositories::QueryList<Row>(*pool, "SELECT 'x', 'y'", {}, scan));
    ASSERT_FALSE(notNumber);
    EXPECT_EQ(notNumber.error().message,
              "sql: Scan error on column index 0, name \"?column?\": converting \"x\" to int64: invalid syntax");
}

TEST_F(CommonTest, WritesInATransactionShowOnlyAfterTheCommit) {
    auto tx = Run(repositories::BeginTx(*pool, services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx) << tx.error().message;
    auto level = Run(pool->Query(
        "SELECT current_setting('transaction_isolation'), current_setting('transaction_read_only')", {}, tx->get()));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->Text(0, 0), "read committed");
    EXPECT_EQ(level->Text(0, 1), "off");

    auto id = Run(repositories::InsertReturningId(*pool, "INSERT INTO tag (title,style) VALUES ($1,$2) RETURNING id",
                                                  {services::db::Text("t"), services::db::Text("s")}, tx->get()));
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(Run(repositories::Exec(*pool, "UPDATE tag SET title = $1, style = $2, updated_at = $3 WHERE id = $4",
                                       {services::db::Text("t2"), services::db::Text("s2"),
                                        services::db::Text(services::db::kNow), services::db::Int(*id)},
                                       tx->get())));
    // A read on the pool runs outside the transaction and does not see it.
    const char* count = "SELECT count(*) FROM tag WHERE title = 't2'";
    auto before = Run(pool->Query(count, {}));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->Text(0, 0), "0");
    // "NOW()" is the transaction's start.
    auto now =
        Run(pool->Query("SELECT updated_at = now() FROM tag WHERE id = $1", {services::db::Int(*id)}, tx->get()));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->Text(0, 0), "t");

    ASSERT_TRUE(Run(repositories::CommitTx(tx->get())));
    auto after = Run(pool->Query(count, {}));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Text(0, 0), "1");

    // Without a transaction a write commits at once; a key without a row is no error.
    ASSERT_TRUE(Run(repositories::Exec(*pool, "DELETE FROM tag WHERE id = $1", {services::db::Int(*id)}, nullptr)));
    ASSERT_TRUE(Run(repositories::Exec(*pool, "DELETE FROM tag WHERE id = $1", {services::db::Int(*id)}, nullptr)));
    EXPECT_EQ(MustSql("SELECT count(*) FROM tag WHERE id = " + std::to_string(*id))[0][0], "0");
}

TEST_F(CommonTest, CommitWithoutATransactionFails) {
    auto st = Run(repositories::CommitTx(nullptr));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "empty transaction");
}

TEST_F(CommonTest, RefusalsAndCountsBecomeKinds) {
    auto thing =
        Run(repositories::InsertReturningId(*pool, "INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id",
                                            {services::db::Text("Lamp"), services::db::Text("")}, nullptr));
    ASSERT_TRUE(thing) << thing.error().message;
    const char* add = "INSERT INTO thing_notification (thing_id,notification_date) VALUES ($1,$2)";
    ASSERT_TRUE(Run(repositories::Exec(
        *pool, add, {services::db::Int(*thing), services::db::Text("2030-01-01T00:00:00Z")}, nullptr)));
    auto dup = Run(repositories::Exec(
        *pool, add, {services::db::Int(*thing), services::db::Text("2031-01-01T00:00:00Z")}, nullptr));
    auto noThing = Run(repositories::Exec(
        *pool, add, {services::db::Int(*thing + 1000), services::db::Text("2031-01-01T00:00:00Z")}, nullptr));
    auto syntax = Run(repositories::Exec(*pool, "INSERT INTO", {}, nullptr));
    auto check =
        Run(repositories::Exec(*pool, "INSERT INTO place (id,title,parent_id) VALUES (-5,'x',-5)", {}, nullptr));
    ASSERT_FALSE(dup);
    ASSERT_FALSE(noThing);
    ASSERT_FALSE(syntax);
    ASSERT_FALSE(check);
    EXPECT_EQ(dup.error().message.rfind("duplicate key value violates unique constraint", 0), 0u)
        << dup.error().message;

    using Kind = Error::Kind;
    struct Case {
        const char* name;
        Error err;
        Kind want;
    };
    const Case cases[] = {
        {"unique", dup.error(), Kind::Conflict},
        {"foreign key", noThing.error(), Kind::BadReference},
        {"syntax", syntax.error(), Kind::Internal},
        {"check", check.error(), Kind::Invalid},
        {"no rows", Error::NoRows(), Kind::NotFound},
        {"shutting down", repositories::Classified(Error::Postgres("x", "57P01")), Kind::Unavailable},
        {"connection failure", repositories::Classified(Error::Postgres("x", "08006")), Kind::Unavailable},
        {"http with a code", repositories::Classified(Error{Kind::Http, 400, "x", "23503"}), Kind::Http},
        {"postgres with a longer code", repositories::Classified(Error::Postgres("x", "235030")), Kind::Internal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.err.kind, c.want);
    }

    // A write gives the rows it changed; ExecOne of a key that matches no row is NotFound.
    const char* move = "UPDATE thing SET title = $1 WHERE id = $2";
    auto one = Run(repositories::Exec(*pool, move, {services::db::Text("Lamp 2"), services::db::Int(*thing)}, nullptr));
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(*one, 1);
    auto none =
        Run(repositories::Exec(*pool, move, {services::db::Text("x"), services::db::Int(*thing + 1000)}, nullptr));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
    auto missing =
        Run(repositories::ExecOne(*pool, move, {services::db::Text("x"), services::db::Int(*thing + 1000)}, nullptr));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(Kind::NotFound));
    EXPECT_TRUE(Run(repositories::ExecAny(*pool, "DELETE FROM thing_tag WHERE thing_id = $1",
                                          {services::db::Int(*thing)}, nullptr)));
}

TEST_F(CommonTest, TimesKeepTheirInstantAndComeBackInTheSessionsZone) {
    auto row = Run(pool->Query("SELECT current_setting('TimeZone')", {}));
    ASSERT_TRUE(row);
    // An instant written with one offset, read back in sessions of other zones.
    Instant written;
    written.offset = -(hours(7));
    written.tp = sys_days(year(2024) / 1 / 15) + hours(10) + minutes(30) + microseconds(250000);
    struct Case {
        const char* zone;
        Instant at;
        seconds wantOffset;
    };
    Instant old = written;
    old.tp = sys_days(year(1930) / 6 / 1) + hours(12);
    const Case cases[] = {
        {"UTC", written, seconds(0)},
        {"Asia/Kathmandu", written, hours(5) + minutes(45)},
        {"America/St_Johns", written, -(hours(3) + minutes(30))},
        {"Europe/Berlin", written, hours(1)},
        {"Europe/Amsterdam", old, hours(1) + minutes(19) + seconds(32)},  // summer time on local mean time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
        ASSERT_TRUE(tx);
        ASSERT_TRUE(Run(pool->Query(std::string("SET LOCAL TimeZone = '") + c.zone + "'", {}, tx->get())));
        auto r = Run(pool->Query("SELECT $1::timestamptz", {services::db::Time(c.at)}, tx->get()));
        ASSERT_TRUE(r) << r.error().message;
        auto got = r->GetTime(0, 0);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->tp, c.at.tp) << r->Text(0, 0);
        EXPECT_EQ(got->offset, c.wantOffset) << r->Text(0, 0);
        ASSERT_TRUE(Run((*tx)->Commit()));
    }

    // A database whose zone is set shows that zone's wall clock to every new session.
    MustSql("ALTER DATABASE \"" + Settings().dbname + "\" SET TimeZone = 'Asia/Kolkata'");
    auto fresh = OpenPool({});
    auto r = Run(
        fresh->Query("SELECT created_at FROM (SELECT $1::timestamptz AS created_at) v", {services::db::Time(written)}));
    MustSql("ALTER DATABASE \"" + Settings().dbname + "\" RESET TimeZone");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Text(0, 0), "2024-01-15 16:00:00.25+05:30");
    auto got = r->GetTime(0, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tp, written.tp);
    EXPECT_EQ(got->offset, hours(5) + minutes(30));
}

}  // namespace
}  // namespace quorvalent
