// db/schema.sql as the repositories use it: their statements run on it, it refuses what the
// system relies on never happening, and place links stay acyclic.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/db.h"

namespace quorvalent {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using testing::DbTest;
using namespace std::chrono_literals;

// Runs SQL against a live PostgreSQL database and checks both answers and refusals. Each test
// starts from emptied tables, inserts its rows through the helpers below, then sends the
// statements under test through a pool or through testing::Sql. Errors are compared by SQLSTATE,
// so the tests depend on which kind of rule refuses a statement. Rows set up through MustSql are
// seen by the pool's connections, while work done inside a pool transaction stays only if it is
// committed.
class SchemaTest : public DbTest {
protected:
    // A failed ASSERT in the base SetUp ends only that function, so control still comes back here.
    // The check keeps ClearTables from running on a database that was not made ready.
    void SetUp() override {
        DbTest::SetUp();
        if (!HasFatalFailure()) ClearTables();
    }
    // Takes the first column of the first row as the id, so the statement must end in RETURNING
    // id. No row gives 0; a NULL in that column must not occur, since it is dereferenced
    // unchecked.
    std::int64_t Id(const std::string& insertReturningId) {
        auto rows = MustSql(insertReturningId);
        return rows.empty() ? 0 : std::stoll(*rows[0][0]);
    }
    // The title is pasted between single quotes as it is, so it must not contain one itself. An
    // empty parent becomes the literal NULL, which makes the place the top of its own tree.
    std::int64_t AddPlace(const std::string& title, std::optional<std::int64_t> parent) {
        return Id("INSERT INTO place (title, parent_id) VALUES ('" + title + "', " +
                  (parent ? std::to_string(*parent) : std::string("NULL")) + ") RETURNING id");
    }
    // The id must belong to an existing place, because the first row is read without a check. An
    // empty result therefore means that parent_id is NULL, not that the place is absent.
    std::optional<std::string> ParentOf(std::int64_t id) {
        return MustSql("SELECT parent_id FROM place WHERE id = " + std::to_string(id))[0][0];
    }
};

// The statements share one transaction and run in list order, so each sees the changes of those
// before it. Moving or adding a case can change the row counts that later cases expect.
TEST_F(SchemaTest, EveryStatementOfTheRepositoriesRunsOnIt) {
    const auto room = AddPlace("Room", std::nullopt);
    const auto cupboard = AddPlace("Cupboard", room);
    const auto thing = Id("INSERT INTO thing (title) VALUES ('Lamp') RETURNING id");
    // The lamp lies in Cupboard, one level below Room. A subtree read that starts at Room finds it
    // only if the recursion really goes down; a read of Room alone would give 0 rows instead of 1.
    MustSql("INSERT INTO place_thing (place_id, thing_id) VALUES (" + std::to_string(cupboard) + ", " +
            std::to_string(thing) + ")");
    const auto tag = Id("INSERT INTO tag (title, style) VALUES ('red', 'color: red') RETURNING id");
    MustSql("INSERT INTO thing_tag (thing_id, tag_id) VALUES (" + std::to_string(thing) + ", " + std::to_string(tag) +
            ")");
    const auto placeImage = Id("INSERT INTO place_image (place_id, image) VALUES (" + std::to_string(room) +
                               ", '/files/r.jpg') RETURNING id");
    const auto thingImage = Id("INSERT INTO thing_image (thing_id, image) VALUES (" + std::to_string(thing) +
                               ", '/files/t.jpg') RETURNING id");
    // The deletes of a thing and a place at the end need rows that nothing refers to. Lamp and
    // Room will not do: by then each still has the second image that the cases insert. The spare
    // place also counts in the first read, which expects Room, Cupboard and Spare.
    const auto spareThing = Id("INSERT INTO thing (title) VALUES ('Spare') RETURNING id");
    const auto sparePlace = AddPlace("Spare", std::nullopt);
    // The date lies a day back so that the read of notifications due before now finds this one.
    // That read must come before the case that moves the date to 2030.
    MustSql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(thing) +
            ", now() - interval '1 day')");
    // The table name needs its double quotes in SQL, because a bare user is a reserved word in
    // PostgreSQL.
    const auto user = Id("INSERT INTO \"user\" (username, password) VALUES ('ann', 'hash') RETURNING id");

    // Starts at the place $1 and adds the children of every row found so far until a round finds
    // none. UNION ALL drops no repeats, so a cycle of parents would keep it going forever. Each
    // case appends its own SELECT, which reads the ids from cte.
    const std::string subtree =
        "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION ALL SELECT p.id, "
        "p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )";
    const auto I = [](std::int64_t v) { return services::db::Int(v); };
    const auto T = [](const char* v) { return services::db::Text(v); };
    const auto now = services::db::Text(services::db::kNow);
    // A write with RETURNING id gives back a row, so those inserts expect 1 like a read. With -1
    // only the success of the statement is checked.
    struct Case {
        std::string sql;
        services::db::Params params;
        int rows;  // expected row count of a read; -1 for a write
    };
    // In the order a request could send them, so that the deletes at the end find no referrers.
    const std::vector<Case> cases = {
        {"SELECT id, parent_id, title, created_at, updated_at FROM place", {}, 3},
        {"SELECT id, parent_id, title, created_at, updated_at FROM place WHERE parent_id = $1", {I(room)}, 1},
        {"SELECT id, parent_id, title, created_at, updated_at FROM place WHERE id = $1", {I(cupboard)}, 1},
        {"INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id", {T("Box"), I(cupboard)}, 1},
        {"INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id", {T("Hall"), std::nullopt}, 1},
        {"UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4",
         {T("Big room"), std::nullopt, now, I(room)},
         -1},
        {"SELECT place_id, thing_id, created_at FROM place_thing WHERE thing_id = $1", {I(thing)}, 1},
        {"SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p "
         "ON "
         "p.thing_id = t.id WHERE id = $1",
         {I(thing)},
         1},
        {"SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p "
         "ON "
         "p.thing_id = t.id WHERE t.title ILIKE $1 OR t.description ILIKE $2 ORDER BY t.updated_at DESC",
         {T("%lAMp%"), T("%lAMp%")},
         1},
        {"SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p "
         "ON "
         "p.thing_id = t.id WHERE p.place_id = $1 ORDER BY t.updated_at DESC",
         {I(cupboard)},
         1},
        {subtree +
             "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM cte, place_thing pt, "
             "thing t WHERE pt.place_id = cte.id and t.id = pt.thing_id ORDER BY t.updated_at DESC",
         {I(room)},
         1},
        {"INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id", {T("Chair"), T("")}, 1},
        {"UPDATE thing SET title = $1, description = $2, updated_at = $3 WHERE id = $4",
         {T("Lamp"), T("old"), now, I(thing)},
         -1},
        {"SELECT id, title, style, created_at, updated_at FROM tag", {}, 1},
        {"SELECT t.id, t.title, t.style, t.created_at, t.updated_at FROM tag t JOIN thing_tag tt ON tt.tag_id = t.id "
         "WHERE tt.thing_id = $1",
         {I(thing)},
         1},
        {"SELECT id, title, style, created_at, updated_at FROM tag WHERE id = $1", {I(tag)}, 1},
        {"INSERT INTO tag (title,style) VALUES ($1,$2) RETURNING id", {T("blue"), T("")}, 1},
        {"UPDATE tag SET title = $1, style = $2, updated_at = $3 WHERE id = $4", {T("red"), T("x"), now, I(tag)}, -1},
        {subtree + "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM cte, place_thing pt, "
                   "thing_tag tt, tag t WHERE pt.place_id = cte.id AND tt.thing_id = pt.thing_id AND tt.tag_id = t.id "
                   "ORDER BY t.updated_at DESC",
         {I(room)},
         1},
        {"SELECT id, image, place_id, created_at FROM place_image WHERE id = $1", {I(placeImage)}, 1},
        {subtree +
             "SELECT pi.id, pi.image, pi.place_id, pi.created_at FROM cte, place_image pi WHERE pi.place_id = cte.id "
             "ORDER BY pi.created_at DESC",
         {I(room)},
         1},
        {"SELECT id, image, thing_id, created_at FROM thing_image WHERE id = $1", {I(thingImage)}, 1},
        {"SELECT id, image, thing_id, created_at FROM thing_image WHERE thing_id = $1 ORDER BY created_at DESC",
         {I(thing)},
         1},
        {subtree + "SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM cte, place_thing pt, thing_image ti WHERE "
                   "pt.place_id = cte.id AND pt.thing_id = ti.thing_id ORDER BY ti.created_at DESC",
         {I(room)},
         1},
        {"INSERT INTO place_image (place_id,image) VALUES ($1,$2)", {I(room), T("/files/r2.jpg")}, -1},
        {"INSERT INTO thing_image (thing_id,image) VALUES ($1,$2)", {I(thing), T("/files/t2.jpg")}, -1},
        {"SELECT thing_id, notification_date, created_at, updated_at FROM thing_notification WHERE thing_id = $1",
         {I(thing)},
         1},
        {"SELECT n.thing_id, n.notification_date, n.created_at, n.updated_at, t.title, p.id, p.title FROM "
         "thing_notification n JOIN thing t ON t.id = n.thing_id LEFT JOIN place_thing pt ON pt.thing_id = n.thing_id "
         "LEFT JOIN place p ON p.id = pt.place_id WHERE n.notification_date < $1 ORDER BY n.notification_date DESC",
         {now},
         1},
        {"UPDATE thing_notification SET notification_date = $1, updated_at = $2 WHERE thing_id = $3",
         {T("2030-01-02T03:04:05+02:00"), now, I(thing)},
         -1},
        {"SELECT id, username, password, created_at, updated_at FROM \"user\" WHERE username = $1", {T("ann")}, 1},
        {"INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id", {T("bob"), T("hash")}, 1},
        {"UPDATE \"user\" SET updated_at = $1, username = $2, password = $3 WHERE id = $4",
         {now, T("anna"), T("h2"), I(user)},
         -1},
        {"UPDATE \"user\" SET updated_at = $1, username = $2 WHERE id = $3", {now, T("ann"), I(user)}, -1},
        {"UPDATE \"user\" SET updated_at = $1, password = $2 WHERE id = $3", {now, T("h3"), I(user)}, -1},
        {"UPDATE \"user\" SET updated_at = $1 WHERE id = $2", {now, I(user)}, -1},
        {"UPDATE place_thing SET place_id = $1, updated_at = $2 WHERE thing_id = $3", {I(room), now, I(thing)}, -1},
        {"DELETE FROM thing_tag WHERE thing_id = $1 AND tag_id = $2", {I(thing), I(tag)}, -1},
        {"INSERT INTO thing_tag (thing_id,tag_id) VALUES ($1,$2)", {I(thing), I(tag)}, -1},
        {"DELETE FROM thing_tag WHERE tag_id = $1", {I(tag)}, -1},
        {"DELETE FROM tag WHERE id = $1", {I(tag)}, -1},
        {"DELETE FROM place_image WHERE id = $1", {I(placeImage)}, -1},
        {"DELETE FROM thing_image WHERE id = $1", {I(thingImage)}, -1},
        {"DELETE FROM place_thing WHERE thing_id = $1", {I(thing)}, -1},
        {"DELETE FROM thing_tag WHERE thing_id = $1", {I(thing)}, -1},
        {"DELETE FROM thing_notification WHERE thing_id = $1", {I(thing)}, -1},
        {"DELETE FROM thing WHERE id = $1", {I(spareThing)}, -1},
        {"DELETE FROM place WHERE id = $1", {I(sparePlace)}, -1},
    };
    // One connection is enough, since the transaction holds it and every query below is handed
    // that same transaction. A query sent without it would need a second connection.
    auto pool = OpenPool({.maxOpen = 1});
    auto tx = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(tx);
    // Running a statement also proves that its names resolve. The read joining thing and
    // place_thing filters on a bare id, for example, which PostgreSQL accepts only while
    // place_thing has no id column of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = Run(pool->Query(c.sql, c.params, tx->get()));
        // Stops at the first failure, because PostgreSQL refuses every further statement in a
        // transaction that has failed. Going on would bury the real error under follow-up ones.
        ASSERT_TRUE(r) << r.error().message;
        if (c.rows >= 0) {
            EXPECT_EQ(r->Size(), c.rows);
        }
    }
    // Left uncommitted: nothing of it stays.
}

// Each statement breaks one rule, and the SQLSTATE tells which: 23505 is a duplicate key, 23503 a
// broken reference, 23502 a missing value. The rows inserted first exist to be duplicated or
// referred to.
TEST_F(SchemaTest, RefusesWhatTheSystemReliesOnNeverHappening) {
    const auto room = AddPlace("Room", std::nullopt);
    const auto box = AddPlace("Box", room);
    const auto thing = Id("INSERT INTO thing (title) VALUES ('Lamp') RETURNING id");
    // This thing lies in no place, so putting it into an absent place can fail only on the
    // reference. Lamp is already placed and would break the uniqueness of thing_id as well, which
    // leaves 23505 as a possible answer.
    const auto lonely = Id("INSERT INTO thing (title) VALUES ('Lonely') RETURNING id");
    const auto tag = Id("INSERT INTO tag (title, style) VALUES ('red', '') RETURNING id");
    // The ids are kept as text so that the cases can append 000 to get an id without a row: 12
    // becomes 12000, far past the few rows inserted here.
    const auto r = std::to_string(room), t = std::to_string(thing), g = std::to_string(tag);
    // Lamp is now in Room, so the first case, which puts it into Box, repeats no pair of place and
    // thing. Its refusal shows that thing_id alone is unique: a thing lies in one place at most.
    MustSql("INSERT INTO place_thing (place_id, thing_id) VALUES (" + r + ", " + t + ")");
    MustSql("INSERT INTO thing_tag (thing_id, tag_id) VALUES (" + t + ", " + g + ")");
    MustSql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + t + ", now())");
    MustSql("INSERT INTO \"user\" (username, password) VALUES ('ann', 'h')");

    struct Case {
        std::string sql;
        const char* state;
    };
    const Case cases[] = {
        {"INSERT INTO place_thing (place_id, thing_id) VALUES (" + std::to_string(box) + ", " + t + ")", "23505"},
        {"INSERT INTO thing_tag (thing_id, tag_id) VALUES (" + t + ", " + g + ")", "23505"},
        {"INSERT INTO \"user\" (username, password) VALUES ('ann', 'other')", "23505"},
        {"INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + t + ", now())", "23505"},
        {"INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + t + "000, now())", "23503"},
        {"INSERT INTO place_image (place_id, image) VALUES (" + r + "000, '/files/x')", "23503"},
        {"INSERT INTO thing_image (thing_id, image) VALUES (" + t + "000, '/files/x')", "23503"},
        {"INSERT INTO place_thing (place_id, thing_id) VALUES (" + r + "000, " + std::to_string(lonely) + ")", "23503"},
        {"INSERT INTO place (title, parent_id) VALUES ('x', " + r + "000)", "23503"},
        // Nothing cascades: rows still referred to stay.
        {"DELETE FROM thing WHERE id = " + t, "23503"},
        {"DELETE FROM tag WHERE id = " + g, "23503"},
        {"DELETE FROM place WHERE id = " + r, "23503"},
        {"INSERT INTO place (title) VALUES (NULL)", "23502"},
        {"INSERT INTO thing_notification (thing_id) VALUES (" + t + ")", "23502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto res = testing::Sql(Settings(), c.sql);
        // An accepted statement ends the test here, since there is no error to read and its change
        // could alter what the later cases meet.
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().sqlstate, c.state) << res.error().message;
    }
    // Lamp and Lonely are both still there, so the refused delete removed nothing.
    EXPECT_EQ(MustSql("SELECT count(*) FROM thing")[0][0], "2");
    EXPECT_EQ(MustSql("SELECT description FROM thing WHERE id = " + t)[0][0], "");  // the empty text by default
}

// Builds Room > Cupboard > Box with Hall apart, tries moves that would close a loop, then moves
// that would not. The later moves build on each other, so their order matters.
TEST_F(SchemaTest, RefusesAParentThatWouldCloseACycle) {
    const auto room = AddPlace("Room", std::nullopt);
    const auto cupboard = AddPlace("Cupboard", room);
    const auto box = AddPlace("Box", cupboard);
    const auto hall = AddPlace("Hall", std::nullopt);
    // Returns the result instead of asserting on it, so the same move can be expected to fail or
    // to pass. A move that passes also renames the place to t.
    const auto update = [&](std::int64_t id, std::int64_t parent) {
        return testing::Sql(Settings(), "UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4",
                            {services::db::Text("t"), services::db::Int(parent), services::db::Text(services::db::kNow),
                             services::db::Int(id)});
    };
    struct Case {
        const char* name;
        std::int64_t id, parent;
    };
    // The loops differ in length: Room under itself is one link, under Cupboard two, under Box
    // three. The last case closes a loop below the root, so checking only top places would not be
    // enough.
    const Case refused[] = {
        {"itself", room, room},
        {"its child", room, cupboard},
        {"its grandchild", room, box},
        {"a leaf under itself", box, box},
        {"a middle place under its child", cupboard, box},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto r = update(c.id, c.parent);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().sqlstate, "23514") << r.error().message;
    }
    // The id is given by hand because the row has to name itself as parent. A foreign key alone
    // would accept this, as the row exists by the time the reference is checked, so the refusal
    // has to come from the cycle rule.
    auto selfInsert = testing::Sql(Settings(), "INSERT INTO place (id, title, parent_id) VALUES (-7, 'x', -7)");
    ASSERT_FALSE(selfInsert);
    EXPECT_EQ(selfInsert.error().sqlstate, "23514");
    // Repeats a refused move to compare the whole message, which must name the moved place first
    // and the target second.
    auto r = update(room, box);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "place " + std::to_string(room) + " cannot be put inside place " +
                                     std::to_string(box) + ": that place is the place itself or lies inside it");
    // The refused moves left no trace: Room is still at the top.
    EXPECT_EQ(ParentOf(room), std::nullopt);

    // Moves that keep a forest pass: across trees, up a level, and to the top.
    ASSERT_TRUE(update(box, room)) << "box into room";
    // Box already went directly under Room, so this carries a whole tree along: Hall > Room, with
    // Cupboard and Box side by side below it.
    ASSERT_TRUE(update(room, hall)) << "room into hall";
    // The same move was refused above, while Box lay inside Cupboard. It passes now and gives Hall
    // > Room > Box > Cupboard, so the rule must go by the current links.
    ASSERT_TRUE(update(cupboard, box)) << "cupboard into its former child, no longer below it";
    EXPECT_EQ(ParentOf(cupboard), std::to_string(box));
    // Sets parent_id alone, unlike the other moves. Room leaves Hall and takes Box and Cupboard
    // with it.
    ASSERT_TRUE(testing::Sql(Settings(), "UPDATE place SET parent_id = NULL WHERE id = $1", {services::db::Int(room)}));

    // The subtree read ends on every place.
    auto pool = OpenPool({});
    // Only the end of each read is checked, not its count. With the links as they now stand, the
    // reads cover 3 places from Room, 2 from Box, and 1 each from Cupboard and Hall.
    for (auto id : {room, cupboard, box, hall}) {
        auto rows =
            Run(pool->Query("WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 "
                            "UNION ALL SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = "
                            "cte.id )SELECT count(*) FROM cte",
                            {services::db::Int(id)}));
        ASSERT_TRUE(rows) << rows.error().message;
    }
}

// One transaction puts A under B while another puts B under A. Under Read Committed neither sees
// the other's uncommitted link, so a check without a lock would pass both and leave a loop of two.
TEST_F(SchemaTest, TwoConcurrentMovesCannotCloseACycleTogether) {
    const auto a = AddPlace("A", std::nullopt);
    const auto b = AddPlace("B", std::nullopt);
    // Both transactions are open at once and each needs its own connection. With a single one, the
    // second would wait for the pool and never reach the database lock this test looks for.
    auto pool = OpenPool({.maxOpen = 2});
    const char* move = "UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4";

    // Stays open after its update, so its locks are held until the Commit further down.
    auto first = Run(pool->Begin(services::db::IsolationLevel::ReadCommitted));
    ASSERT_TRUE(first);
    ASSERT_TRUE(Run(pool->Query(
        move,
        {services::db::Text("A"), services::db::Int(b), services::db::Text(services::db::kNow), services::db::Int(a)},
        first->get())));

    // The second move starts while the first is uncommitted: each alone would be fine.
    std::optional<Status> second;
    // The coroutine advances only while io is being run, and it uses the test's locals by
    // reference. Running it beside the test body lets the test commit the first move while the
    // second one hangs.
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            auto tx = co_await pool->Begin(services::db::IsolationLevel::ReadCommitted);
            if (!tx) {
                second = Fail(tx.error());
                co_return;
            }
            auto r =
                co_await pool->Query(move,
                                     services::db::Args(services::db::Text("B"), services::db::Int(a),
                                                        services::db::Text(services::db::kNow), services::db::Int(b)),
                                     tx->get());
            if (!r) {
                second = Fail(r.error());
                co_return;
            }
            second = co_await (*tx)->Commit();
        },
        asio::detached);
    // Gives the coroutine up to 20 ms, then asks the server whether exactly one session of this
    // database waits for a lock. restart is needed before each run, because an io_context that ran
    // out of work stays stopped.
    const auto waiting = [&] {
        io.restart();
        io.run_for(20ms);
        auto rows = MustSql(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
            "wait_event_type = 'Lock'");
        return !rows.empty() && rows[0][0] == "1";
    };
    bool blocked = false;
    // Tries for about 4 seconds (200 rounds of 20 ms) plus the time of the queries. A result in
    // second ends the loop early, since a move that has finished can no longer be seen waiting.
    for (int i = 0; i < 200 && !blocked && !second; ++i) blocked = waiting();
    EXPECT_TRUE(blocked) << "the second move did not wait for the first";

    // Ends the wait: the first move's locks go, and its link from A to B becomes visible to the
    // second move's check.
    ASSERT_TRUE(Run((*first)->Commit()));
    // Allows about 5 seconds for the second move to finish, so a wait that never ends fails the
    // next assertion instead of hanging the test.
    for (int i = 0; i < 500 && !second; ++i) {
        io.restart();
        io.run_for(10ms);
    }
    ASSERT_TRUE(second.has_value());
    // The outer value says that the move finished, the inner one that it failed. Only then is
    // there an error to read.
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().sqlstate, "23514") << second->error().message;
    // Exactly the first move took effect: A lies in B, and B is still at the top.
    EXPECT_EQ(ParentOf(a), std::to_string(b));
    EXPECT_EQ(ParentOf(b), std::nullopt);
}

// An index helps a filter mainly through its first column. One on (thing_id, tag_id) serves a
// search by thing_id but does not count for tag_id, which therefore needs an index of its own.
TEST_F(SchemaTest, EveryFilteredOrJoinedColumnLeadsAnIndex) {
    const std::pair<const char*, const char*> columns[] = {
        {"place", "id"},
        {"place", "parent_id"},
        {"thing", "id"},
        {"place_thing", "thing_id"},
        {"place_thing", "place_id"},
        {"tag", "id"},
        {"thing_tag", "thing_id"},
        {"thing_tag", "tag_id"},
        {"place_image", "id"},
        {"place_image", "place_id"},
        {"thing_image", "id"},
        {"thing_image", "thing_id"},
        {"thing_notification", "thing_id"},
        {"thing_notification", "notification_date"},
        {"user", "id"},
        {"user", "username"},
        // The folded texts that the searches compare with LIKE '%...%' (trigram indexes).
        {"thing", "title_search"},
        {"thing", "description_search"},
        {"place", "title_search"},
        {"tag", "title_search"},
    };
    for (const auto& [table, column] : columns) {
        SCOPED_TRACE(std::string(table) + "." + column);
        // indkey[0] is the first column of an index, counted from 0. Primary keys and unique
        // constraints count too, as they are backed by indexes. An index on an expression has 0
        // there and matches no column, so the search texts must be real columns. The kind of index
        // is not checked.
        auto rows = MustSql(
            "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
            "WHERE i.indrelid = quote_ident($1)::regclass AND a.attname = $2",
            {services::db::Text(table), services::db::Text(column)});
        ASSERT_FALSE(rows.empty());
        // The count arrives as text. One index or more is enough, so only "0" fails.
        EXPECT_NE(rows[0][0], "0");
    }
}

}  // namespace
}  // namespace quorvalent
