/*
 * Tests the places routes of the HTTP API against a server and its PostgreSQL tables. A test seeds
 * rows with the Api() helpers or plain SQL, sends requests, then compares the status, the JSON
 * body, the table rows and, for deletes, the image files on disk. Expected times are read back
 * from the table in kZone, so an answer handed to ExpectPlace must come from a request sent with
 * kZoneHeader. SetUp empties the household before each test, and the exact row counts and
 * whole-body comparisons rely on that.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// A zone with a half-hour offset that no database server runs in: a time shown in it can only
// come from the Timezone header.
constexpr const char* kZone = "America/St_Johns";
// Given as the extra headers of a request. Leaving it out of a request whose answer goes to
// ExpectPlace makes the time checks fail, since those read the table in kZone.
const std::vector<std::string> kZoneHeader = {std::string("Timezone: ") + kZone};

// The helpers are static and keep no state between calls, so MakeHousehold, a free function, can
// be handed WriteFile as an ordinary function.
class PlacesApi : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the next line would go on to use a server that may not have been set up.
        if (HasFatalFailure()) return;
        Api().EmptyHousehold();
    }

    static std::string Str(std::int64_t v) { return std::to_string(v); }

    // A time column of one row as the answers print it in kZone.
    static std::string DbTime(const std::string& table, std::int64_t id, const std::string& column) {
        // Table and column names cannot be bound as parameters, so they are joined into the text
        // and must stay names written in the tests. The id and the zone are bound.
        auto rows = Api().Sql(
            "SELECT to_char(" + column + " AT TIME ZONE $2, 'YYYY-MM-DD HH24:MI:SS') FROM " + table + " WHERE id = $1",
            {Str(id), kZone});
        // A missing row and a NULL column both give an empty string, so the caller's comparison
        // fails with a message and no row is indexed that is not there.
        return rows.empty() ? "" : rows[0][0].value_or("");
    }

    // Checks one place object of an answer against the given values and against its row. A missing
    // key or a value of another JSON type throws from at() or the as_ functions, which also fails
    // the test.
    static void ExpectPlace(const json::value& v, std::int64_t id, const std::string& title,
                            std::optional<std::int64_t> parent) {
        const auto& o = v.as_object();
        EXPECT_EQ(o.at("id").as_int64(), id);
        EXPECT_EQ(o.at("title").as_string(), title);
        // No parent means the key is there and holds null; leaving the key out would throw.
        if (parent) EXPECT_EQ(o.at("parent_id").as_int64(), *parent);
        else EXPECT_TRUE(o.at("parent_id").is_null());
        // The expected times are read when the check runs, so it has to come before any later
        // write to the same row. The title is added to the message to tell which place of a list
        // was wrong.
        EXPECT_EQ(o.at("created_at").as_string(), DbTime("place", id, "created_at")) << title;
        EXPECT_EQ(o.at("updated_at").as_string(), DbTime("place", id, "updated_at")) << title;
    }

    // The same read from the table.
    static std::vector<std::string> TableRows(const std::string& zone) {
        // Builds the same text as TreeRows, "id parent title created_at", for example a row
        // starting "8 7 Shelf" for place 8 inside place 7. The word null stands for no parent
        // because json::serialize prints it so, and coalesce also keeps that column from being
        // NULL, which the dereference relies on. updated_at is not part of the text.
        std::vector<std::string> rows;
        for (const auto& r : Api().Sql("SELECT id::text, coalesce(parent_id::text, 'null'), title, "
                                       "to_char(created_at AT TIME ZONE $1, 'YYYY-MM-DD HH24:MI:SS') FROM place",
                                       {zone}))
            rows.push_back(*r[0] + " " + *r[1] + " " + *r[2] + " " + *r[3]);
        // Sorted here and not in SQL, so that both sides use the byte order of std::string
        // whatever the collation of the database. That 10 comes before 9 does not matter, as
        // TreeRows sorts the same way.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Counts the whole table, not the rows of one test, so the exact numbers expected of it depend
    // on the emptying in SetUp.
    static std::int64_t Count(const std::string& table) { return Api().SqlInt("SELECT count(*) FROM " + table); }

    static std::string WriteFile(const std::string& name) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. The "files" folder must exist already: a stream
        // creates no directories.
        std::ofstream(Api().PublicDir() / "files" / name) << "image bytes of " << name;
        return "/files/" + name;
    }
    // Joined as strings on purpose: a stored path starts with a slash, as in "/files/kept.png",
    // and the path operator / would take it as absolute and drop the public folder.
    static bool FileExists(const std::string& stored) { return fs::exists(Api().PublicDir().string() + stored); }
};

TEST_F(PlacesApi, EmptyDatabaseListsNothing) {
    auto list = Api().Get("/api/v1/places");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, R"({"places":[]})");
    auto tree = Api().Get("/api/v1/places/tree");
    EXPECT_EQ(tree.status, 200);
    // With no places the tree holds null where the list holds an empty array. Comparing whole
    // bodies keeps the two forms apart.
    EXPECT_EQ(tree.body, R"({"places":null})");
}

TEST_F(PlacesApi, AddThenReadInTheClientsZone) {
    auto room = Api().Call("POST", "/api/v1/places", R"({"title":"Room"})", kZoneHeader);
    ASSERT_EQ(room.status, 200) << room.body;
    const auto roomID = Json(room).at("id").as_int64();
    ExpectPlace(Json(room), roomID, "Room", std::nullopt);
    // A null in the answer must be a NULL in the table as well, not some number that the answer
    // hides.
    EXPECT_EQ(Api().Sql("SELECT parent_id FROM place WHERE id = $1", {Str(roomID)})[0][0], std::nullopt);

    auto box = Api().Call("POST", "/api/v1/places", R"({"title":"Box","parent_id":)" + Str(roomID) + "}", kZoneHeader);
    ASSERT_EQ(box.status, 200) << box.body;
    const auto boxID = Json(box).at("id").as_int64();
    ExpectPlace(Json(box), boxID, "Box", roomID);

    auto one = Api().Get("/api/v1/places/" + Str(boxID), kZoneHeader);
    ASSERT_EQ(one.status, 200);
    ExpectPlace(Json(one), boxID, "Box", roomID);

    // The list, sorted by title, in the same zone.
    auto list = Api().Get("/api/v1/places", kZoneHeader);
    ASSERT_EQ(list.status, 200);
    // The parsed value needs a name of its own, because places is a reference into it.
    const auto listJson = Json(list);
    const auto& places = listJson.at("places").as_array();
    ASSERT_EQ(places.size(), 2u);
    // Box was added after Room, so a list in rising id order would fail here.
    ExpectPlace(places[0], boxID, "Box", roomID);
    ExpectPlace(places[1], roomID, "Room", std::nullopt);
}

TEST_F(PlacesApi, BadBodiesWriteNothing) {
    // The PUT requests need a place that exists; with a missing one the 400 could not be told from
    // the answer to an unknown id.
    const auto id = Api().InsertPlace("Room");
    const std::string titleRequired = R"([{"field":"%s.Title","tag":"required","value":""}])";
    // Fills the request type into a copy of the template, so AddPlaceRequest gives the field
    // "AddPlaceRequest.Title". The bodies for the two routes differ only in that name.
    auto validation = [&](const char* type) {
        std::string s = titleRequired;
        return s.replace(s.find("%s"), 2, type);
    };
    // The word "validation" in want is a marker, not a body: it is swapped for the text made by
    // the lambda above. An absent, an empty and a null title all give that same answer, with value
    // "".
    struct Case {
        const char* body;
        const char* contentType;
        std::string want;  // the whole body, or empty to only require a 400 with an "error" text
    } cases[] = {
        {"{}", nullptr, "validation"},
        {R"({"title":""})", nullptr, "validation"},
        {R"({"title":null,"parent_id":3})", nullptr, "validation"},
        {"{", nullptr, ""},
        {R"({"title":5})", nullptr, ""},
        {R"({"title":"Box","parent_id":"3"})", nullptr, ""},
        {R"({"title":"Box","parent_id":1.5})", nullptr, ""},
        {R"({"title":"Box"})", "text/plain", R"({"error":"Unprocessable Entity"})"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers;
        // A null contentType adds no header here, so what is sent is left to the helper's default.
        if (c.contentType) headers.push_back(std::string("Content-Type: ") + c.contentType);
        // Each of the eight bodies goes to both routes, sixteen requests in all, so adding and
        // updating cannot drift apart in what they refuse.
        for (const char* type : {"AddPlaceRequest", "UpdatePlaceRequest"}) {
            const bool add = std::string(type) == "AddPlaceRequest";
            auto r =
                Api().Call(add ? "POST" : "PUT", add ? "/api/v1/places" : "/api/v1/places/" + Str(id), c.body, headers);
            EXPECT_EQ(r.status, 400) << type << " " << c.body;
            if (c.want == "validation") EXPECT_EQ(r.body, validation(type)) << c.body;
            else if (!c.want.empty()) EXPECT_EQ(r.body, c.want) << c.body;
            else EXPECT_TRUE(Json(r).as_object().at("error").is_string()) << c.body << " -> " << r.body;
        }
    }
    // After sixteen refused requests there is still just the seeded place, and its title is
    // untouched, which covers both the POST and the PUT half of the loop.
    EXPECT_EQ(Count("place"), 1);
    EXPECT_EQ(Api().Sql("SELECT title FROM place WHERE id = $1", {Str(id)})[0][0], "Room");
}

TEST_F(PlacesApi, TreeAndNestedOverThreeLevels) {
    // Insertion order is set against title order: Room comes before Attic and box before Bag, so a
    // tree sorted by rising id would fail at the top level and inside the cupboard.
    const auto room = Api().InsertPlace("Room");
    const auto cupboard = Api().InsertPlace("Cupboard", room);
    const auto box = Api().InsertPlace("box", cupboard);
    const auto bag = Api().InsertPlace("Bag", cupboard);
    const auto attic = Api().InsertPlace("Attic");
    const auto shelf = Api().InsertPlace("Shelf", room);

    auto tree = Api().Get("/api/v1/places/tree", kZoneHeader);
    ASSERT_EQ(tree.status, 200);
    // Kept in a name because top, inRoom and inCupboard all refer into it.
    const auto treeJson = Json(tree);
    const auto& top = treeJson.at("places").as_array();
    ASSERT_EQ(top.size(), 2u);
    ExpectPlace(top[0].at("place"), attic, "Attic", std::nullopt);
    // A place with nothing inside has null under "nested", not an empty array. TreeRows depends on
    // this too when it tests is_array before going down.
    EXPECT_TRUE(top[0].at("nested").is_null());
    ExpectPlace(top[1].at("place"), room, "Room", std::nullopt);
    const auto& inRoom = top[1].at("nested").as_array();
    ASSERT_EQ(inRoom.size(), 2u);
    ExpectPlace(inRoom[0].at("place"), cupboard, "Cupboard", room);
    ExpectPlace(inRoom[1].at("place"), shelf, "Shelf", room);
    const auto& inCupboard = inRoom[0].at("nested").as_array();
    ASSERT_EQ(inCupboard.size(), 2u);
    ExpectPlace(inCupboard[0].at("place"), bag, "Bag", cupboard);  // capitals sort first
    ExpectPlace(inCupboard[1].at("place"), box, "box", cupboard);
    EXPECT_TRUE(inCupboard[1].at("nested").is_null());

    // Only one level below, sorted by title.
    auto nested = Api().Get("/api/v1/places/" + Str(room) + "/nested", kZoneHeader);
    ASSERT_EQ(nested.status, 200);
    const auto nestedJson = Json(nested);
    const auto& children = nestedJson.at("places").as_array();
    ASSERT_EQ(children.size(), 2u);
    ExpectPlace(children[0], cupboard, "Cupboard", room);
    ExpectPlace(children[1], shelf, "Shelf", room);
    // A leaf and an id that stands for no place are answered alike, with 200 and an empty array
    // and not with 404. The suffix L gives both values one type, which the braced list needs; this
    // holds where std::int64_t is long, as on 64-bit Linux.
    for (auto id : {box, 99999L}) {
        auto none = Api().Get("/api/v1/places/" + Str(id) + "/nested");
        EXPECT_EQ(none.status, 200);
        EXPECT_EQ(none.body, R"({"places":[]})");
    }
}

// The API lets anyone nest places as deep as they like; no depth of stored data may crash the
// process, on this request or any later one.
TEST_F(PlacesApi, TreeOfAHundredThousandLevelsIsAnswered) {
    constexpr int kDepth = 100'000;
    constexpr int kFirst = 1'000'001;  // far above the ids that the other tests get
    // Makes a single chain: the ids run from 1000001 to 1100000 and each place has the id just
    // below its own as parent. For the first, g > $1 is false and the CASE without ELSE gives
    // NULL, so it is the top-level place.
    Api().Sql(
        "INSERT INTO place (id, parent_id, title) SELECT g, CASE WHEN g > $1 THEN g - 1 END, 'level ' || g "
        "FROM generate_series($1::bigint, $1::bigint + $2 - 1) AS g",
        {Str(kFirst), Str(kDepth)});
    // The second round asks for an unchanged tree, which may be answered from what the first round
    // made; that way has to cope with the depth as well.
    for (int round = 0; round < 2; ++round) {
        auto tree = Api().Get("/api/v1/places/tree");
        ASSERT_EQ(tree.status, 200);
        // The body is checked as text and not parsed, since the Boost.JSON parser by default
        // refuses nesting deeper than 32 levels.
        EXPECT_TRUE(tree.body.starts_with(R"({"places":[{"place":{"id":)" + Str(kFirst) + ","));
        // The last title is "level 1100000", from 1000001 + 100000 - 1. Finding it shows that the
        // tree was not cut off on the way down.
        const std::string deepest = R"("title":"level )" + Str(kFirst + kDepth - 1) + R"(",)";
        const auto at = tree.body.find(deepest);
        ASSERT_NE(at, std::string::npos);
        std::string tail;
        // The deepest place ends in "nested":null} and so adds no bracket of its own. Its 99,999
        // ancestors each close with ]} and the outer "places" array and object close with one
        // more, which makes exactly kDepth pairs.
        for (int i = 0; i < kDepth; ++i) tail += "]}";
        EXPECT_TRUE(tree.body.ends_with(R"("nested":null})" + tail));
    }
    // Asking for the things of the top place covers its whole subtree, so this read has to get
    // through all the levels as well.
    auto things = Api().Get("/api/v1/things/place/" + Str(kFirst));
    EXPECT_EQ(things.status, 200) << things.body;
    EXPECT_EQ(Api().Get("/api/v1/places").status, 200);
}

// Every place of a tree answer as "id parent title created_at".
std::vector<std::string> TreeRows(const json::value& tree) {
    // Walks the tree with a list of pointers instead of recursion, so its depth does not use up
    // the call stack. The order of the visits is of no account because the rows are sorted at the
    // end.
    std::vector<std::string> rows;
    std::vector<const json::value*> todo;
    // An empty tree has null here and gives no rows, which equals what TableRows returns for an
    // empty table.
    if (tree.at("places").is_array())
        for (const auto& p : tree.at("places").as_array()) todo.push_back(&p);
    while (!todo.empty()) {
        const auto& n = *todo.back();
        todo.pop_back();
        const auto& p = n.at("place");
        // Ids and parents are serialized to get plain digits or the word null. The title and the
        // time are taken as strings, because serializing them would add quotes that TableRows does
        // not have.
        rows.push_back(json::serialize(p.at("id")) + " " + json::serialize(p.at("parent_id")) + " " +
                       std::string(p.at("title").as_string()) + " " + std::string(p.at("created_at").as_string()));
        if (n.at("nested").is_array())
            for (const auto& c : n.at("nested").as_array()) todo.push_back(&c);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The tree is answered again from the answer made before while no place changed, by this server
// or behind its back (another server, a tool, a rolled-back write changes nothing); any committed
// change shows at once, in every zone, and the earlier tag is no longer answered 304.
TEST_F(PlacesApi, TreeAnsweredAgainOnlyWhileNoPlaceChanged) {
    const auto hall = Api().InsertPlace("Hall");
    const auto shelf = Api().InsertPlace("Shelf", hall);
    const auto attic = Api().InsertPlace("Attic");
    std::map<std::string, std::string> tags;  // by zone header
    // The empty string means that no Timezone header is sent. It serves as a map key like the
    // other two, so each way of asking keeps its own tag.
    const std::vector<std::string> zones = {"", "Timezone: UTC", std::string("Timezone: ") + kZone};
    // Names the zone whose times the table read must use: without the header the answer is
    // expected in UTC.
    auto zoneName = [&](const std::string& header) {
        return header == std::string("Timezone: ") + kZone ? kZone : "UTC";
    };
    // For each zone it first sends the remembered tag, expecting 304 or 200, then asks again
    // without a tag to get a full body to compare with the table. Comparing the rows catches an
    // outdated tree even when the status is 200.
    auto check = [&](const std::string& what, bool changed) {
        SCOPED_TRACE(what);
        for (const auto& z : zones) {
            SCOPED_TRACE(z.empty() ? "no zone" : z);
            std::vector<std::string> headers;
            if (!z.empty()) headers.push_back(z);
            // On the first call no tags are known, so changed is not looked at and the tags are
            // just collected.
            if (tags.contains(z)) {
                headers.push_back("If-None-Match: " + tags[z]);
                auto again = Api().Get("/api/v1/places/tree", headers);
                EXPECT_EQ(again.status, changed ? 200 : 304);
                // Takes If-None-Match off again, so that the next request gets a body and not a
                // 304.
                headers.pop_back();
            }
            auto tree = Api().Get("/api/v1/places/tree", headers);
            // In a lambda this leaves only the lambda: the remaining zones are skipped, but the
            // test goes on with its next step.
            ASSERT_EQ(tree.status, 200);
            EXPECT_EQ(TreeRows(Json(tree)), TableRows(zoneName(z)));
            const auto tag = tree.Header("ETag").value_or("");
            if (tags.contains(z)) {
                if (changed) EXPECT_NE(tag, tags[z]);
                else EXPECT_EQ(tag, tags[z]);
            }
            // Each step is measured against the state right before it. After the rolled-back
            // write, for example, the tag that must still hold is the one taken after the move.
            tags[z] = tag;
        }
    };
    check("first", true);
    check("nothing changed", false);
    // The steps build on each other and must keep their order: the move sends the title set by the
    // rename, and the delete removes the place just moved. Each is followed by check in three
    // zones, with the last field saying whether the tags must differ.
    const struct {
        const char* what;
        std::function<void()> change;
        bool changes;
    } steps[] = {
        {"added by the API", [&] { ASSERT_EQ(Api().Post("/api/v1/places", R"({"title":"Garage"})").status, 200); },
         true},
        {"renamed in the table", [&] { Api().Sql("UPDATE place SET title = 'Shelf 2' WHERE id = $1", {Str(shelf)}); },
         true},
        {"moved by the API",
         [&] {
             // An update without a title is refused, so the present one is sent again and only the
             // parent changes.
             const auto body = R"({"title":"Shelf 2","parent_id":)" + Str(attic) + "}";
             ASSERT_EQ(Api().Put("/api/v1/places/" + Str(shelf), body).status, 200);
         },
         true},
        {"a write rolled back",
         [&] {
             // The exception undoes the UPDATE made in the same block, so new row versions were
             // written but never committed. The tag must not react to them.
             EXPECT_ANY_THROW(
                 Api().Sql("DO $$ BEGIN UPDATE place SET title = 'never'; RAISE EXCEPTION 'rolled back'; END $$"));
         },
         false},
        {"a thing added", [&] { Api().InsertThing(hall, "Lamp"); }, false},
        {"deleted in the table", [&] { Api().Sql("DELETE FROM place WHERE id = $1", {Str(shelf)}); }, true},
        {"emptied", [&] { Api().EmptyHousehold(); }, true},
        {"added in the table", [&] { Api().InsertPlace("Cellar"); }, true},
    };
    for (const auto& s : steps) {
        s.change();
        check(s.what, s.changes);
    }
}

TEST_F(PlacesApi, MissingPlace) {
    auto get = Api().Get("/api/v1/places/424242");
    EXPECT_EQ(get.status, 404);
    EXPECT_EQ(get.body, "{}");
    auto del = Api().Delete("/api/v1/places/424242");
    // A missing place gets the same answer from delete as one that still has places inside: 400
    // and an empty object. Only reads and updates answer 404.
    EXPECT_EQ(del.status, 400);
    EXPECT_EQ(del.body, "{}");
    // An update of a missing place is answered like a read of it, never as an internal error.
    auto put = Api().Put("/api/v1/places/424242", R"({"title":"Ghost"})");
    EXPECT_EQ(put.status, 404);
    EXPECT_EQ(put.body, "{}");
    // The PUT above must not have created the place it did not find.
    EXPECT_EQ(Count("place"), 0);
    // Segments that are not integers never reach the request functions.
    EXPECT_EQ(Api().Get("/api/v1/places/abc").status, 404);
    // A number with a fraction is no integer segment, so this is 404 from the routing and not the
    // 400 of a delete that finds nothing.
    EXPECT_EQ(Api().Delete("/api/v1/places/1.5").status, 404);
}

TEST_F(PlacesApi, UpdateWritesTitleAndParent) {
    const auto room = Api().InsertPlace("Room");
    const auto hall = Api().InsertPlace("Hall");
    const auto box = Api().InsertPlace("Box", room);
    // DbTime prints whole seconds, so an update within the second of the insert would leave the
    // text of updated_at as it was. Moving the times back by days makes the change visible, and
    // the different distances keep the two columns apart.
    Api().Sql("UPDATE place SET created_at = now() - interval '2 days', updated_at = now() - interval '1 day'");
    const auto created = DbTime("place", box, "created_at");
    const auto before = DbTime("place", box, "updated_at");

    auto moved = Api().Call("PUT", "/api/v1/places/" + Str(box), R"({"title":"Crate","parent_id":)" + Str(hall) + "}",
                            kZoneHeader);
    ASSERT_EQ(moved.status, 200) << moved.body;
    ExpectPlace(Json(moved), box, "Crate", hall);
    // The update must set only updated_at; both earlier values were read after the times were
    // moved back.
    EXPECT_EQ(DbTime("place", box, "created_at"), created);
    EXPECT_NE(DbTime("place", box, "updated_at"), before);

    // Without "parent_id" the place becomes a top-level place.
    auto top = Api().Call("PUT", "/api/v1/places/" + Str(box), R"({"title":"Crate"})", kZoneHeader);
    ASSERT_EQ(top.status, 200) << top.body;
    ExpectPlace(Json(top), box, "Crate", std::nullopt);
}

TEST_F(PlacesApi, RefusesParentsThatWouldCloseACycleOrDoNotExist) {
    // A chain of three: Box in Cupboard in Room. Moving a place into any place below it would cut
    // the chain off from the top and join it into a ring.
    const auto room = Api().InsertPlace("Room");
    const auto cupboard = Api().InsertPlace("Cupboard", room);
    const auto box = Api().InsertPlace("Box", cupboard);
    const std::string cycle = R"({"error":"a place cannot be put inside itself or inside a place nested in it"})";
    struct Case {
        std::int64_t place, parent;
        std::string want;
    } cases[] = {
        {room, room, cycle},      // itself
        {room, cupboard, cycle},  // its child
        {room, box, cycle},       // its grandchild
        {cupboard, box, cycle},  {box, 777777, R"({"error":"the parent place does not exist"})"},
    };
    for (const auto& c : cases) {
        // Every request also carries the title "Moved", so a refused update that still wrote part
        // of the row shows up in the title check at the end.
        auto r = Api().Put("/api/v1/places/" + Str(c.place), R"({"title":"Moved","parent_id":)" + Str(c.parent) + "}");
        EXPECT_EQ(r.status, 400) << c.place << " into " << c.parent;
        EXPECT_EQ(r.body, c.want);
    }
    auto add = Api().Post("/api/v1/places", R"({"title":"Orphan","parent_id":777777})");
    EXPECT_EQ(add.status, 400);
    EXPECT_EQ(add.body, R"({"error":"the parent place does not exist"})");

    // Nothing moved, and the subtree reads still end.
    auto rows = Api().Sql("SELECT id, parent_id, title FROM place ORDER BY id");
    // Three rows also show that the orphan was not added. The ids rise in the order of insertion,
    // so the rows are Room, Cupboard and Box.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], std::nullopt);
    EXPECT_EQ(rows[1][1], Str(room));
    EXPECT_EQ(rows[2][1], Str(cupboard));
    for (const auto& row : rows) EXPECT_NE(row[2], "Moved");
    EXPECT_EQ(Api().Get("/api/v1/things/place/" + Str(room)).status, 200);
}

TEST_F(PlacesApi, DeleteRefusesAPlaceWithNestedPlaces) {
    const auto room = Api().InsertPlace("Room");
    Api().InsertPlace("Box", room);
    // The lamp lies in the room itself, so the counts show that the refusal comes before the
    // room's own things are touched.
    Api().InsertThing(room, "Lamp");
    auto r = Api().Delete("/api/v1/places/" + Str(room));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(Count("place"), 2);
    EXPECT_EQ(Count("thing"), 1);
    EXPECT_EQ(Count("place_thing"), 1);
}

// A place with its own photo and two things (one with two photos, a tag and a reminder, the other
// with a tag too) next to a place whose thing carries the same tag and a photo of its own.
struct Household {
    std::int64_t room, other, lamp, chair, vase, tag;
    // Paths as writeFile returned them. In roomFiles the first is the photo of the place and the
    // other two belong to the lamp.
    std::vector<std::string> roomFiles, otherFiles;
};

// The prefix goes in front of each file name, so "d-" gives "/files/d-room.jpg" and tests that use
// the same folder do not meet each other's files. The writer is passed in because WriteFile is a
// protected member of the fixture.
Household MakeHousehold(const ApiServer& api, std::string_view prefix,
                        const std::function<std::string(const std::string&)>& writeFile) {
    Household h;
    auto s = [](std::int64_t v) { return std::to_string(v); };
    h.room = api.InsertPlace("Room");
    h.other = api.InsertPlace("Other");
    h.lamp = api.InsertThing(h.room, "Lamp", "brass");
    h.chair = api.InsertThing(h.room, "Chair");
    h.vase = api.InsertThing(h.other, "Vase");
    h.tag = api.InsertTag("fragile");
    const std::string p(prefix);
    h.roomFiles = {writeFile(p + "room.jpg"), writeFile(p + "lamp1.jpg"), writeFile(p + "lamp2.jpg")};
    h.otherFiles = {writeFile(p + "vase.jpg")};
    api.Sql("INSERT INTO place_image (place_id, image) VALUES ($1, $2)", {s(h.room), h.roomFiles[0]});
    api.Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, $2), ($1, $3)",
            {s(h.lamp), h.roomFiles[1], h.roomFiles[2]});
    api.Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, $2)", {s(h.vase), h.otherFiles[0]});
    // All three things carry the one tag, so a delete that chose links by tag instead of by thing
    // would take the vase's link too.
    for (auto t : {h.lamp, h.chair, h.vase})
        api.Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {s(t), s(h.tag)});
    api.Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES ($1, now() + interval '1 day')",
            {s(h.lamp)});
    return h;
}

TEST_F(PlacesApi, DeleteRemovesEverythingTheThingsHoldAndTheirFiles) {
    auto h = MakeHousehold(Api(), "d-", WriteFile);
    auto r = Api().Delete("/api/v1/places/" + Str(h.room));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{}");

    // Reads the first column of each row as text. The lists expected below hold a single value, so
    // no ORDER BY is needed.
    auto ids = [&](const std::string& sql) {
        std::vector<std::string> out;
        for (auto& row : Api().Sql(sql)) out.push_back(row[0].value_or("null"));
        return out;
    };
    using V = std::vector<std::string>;
    // Each list must hold exactly the neighbour's row: a row left over from the room and a delete
    // that reached too far both fail.
    EXPECT_EQ(ids("SELECT id FROM place"), V{Str(h.other)});
    EXPECT_EQ(ids("SELECT id FROM thing"), V{Str(h.vase)});
    EXPECT_EQ(ids("SELECT thing_id FROM place_thing"), V{Str(h.vase)});
    EXPECT_EQ(ids("SELECT thing_id FROM thing_tag"), V{Str(h.vase)});
    EXPECT_EQ(ids("SELECT thing_id FROM thing_image"), V{Str(h.vase)});
    EXPECT_EQ(Count("place_image"), 0);
    EXPECT_EQ(Count("thing_notification"), 0);
    // Only the links to the tag go; the tag itself stays, and would stay out of reach of a delete
    // of things.
    EXPECT_EQ(ids("SELECT id FROM tag"), V{Str(h.tag)});
    for (const auto& f : h.roomFiles) EXPECT_FALSE(FileExists(f)) << f;
    for (const auto& f : h.otherFiles) EXPECT_TRUE(FileExists(f)) << f;
}

TEST_F(PlacesApi, DeleteThatFailsPartWayChangesNothing) {
    auto h = MakeHousehold(Api(), "f-", WriteFile);
    // The last write of the transaction fails: every earlier delete must be rolled back.
    Api().Sql(
        "CREATE OR REPLACE FUNCTION test_refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'place % is kept by the test', OLD.id; END$$");
    // Raising an exception in a BEFORE DELETE row trigger aborts the whole statement and its
    // transaction. The place row stands for the last write, after the rows that depend on it.
    Api().Sql(
        "CREATE TRIGGER test_keep_place BEFORE DELETE ON place FOR EACH ROW "
        "EXECUTE FUNCTION test_refuse_delete()");
    // One row with seven counts, compared as a whole before and after. The household above gives
    // 2, 3, 3, 3, 1, 3 and 1.
    const std::string counts =
        "SELECT (SELECT count(*) FROM place), (SELECT count(*) FROM thing), (SELECT count(*) FROM place_thing), "
        "(SELECT count(*) FROM thing_tag), (SELECT count(*) FROM place_image), (SELECT count(*) FROM thing_image), "
        "(SELECT count(*) FROM thing_notification)";
    const auto before = Api().Sql(counts);
    // More failures than the pool has connections: each rolled-back transaction gives its back.
    for (int i = 0; i < 10; ++i) {
        auto r = Api().Delete("/api/v1/places/" + Str(h.room));
        ASSERT_EQ(r.status, 500);
        // The text raised in the database reaches the client as it is, with the % replaced by the
        // id: for place 12 it reads "place 12 is kept by the test".
        EXPECT_EQ(r.body, R"({"error":"place )" + Str(h.room) + R"( is kept by the test"})");
    }
    // The trigger belongs to the table and not to this test, so it would refuse the deletes of
    // places in later tests as well.
    Api().Sql("DROP TRIGGER test_keep_place ON place");
    EXPECT_EQ(Api().Sql(counts), before);
    // Removing a file cannot be rolled back, so the files may go only once the transaction has
    // been committed.
    for (const auto& f : h.roomFiles) EXPECT_TRUE(FileExists(f)) << f;
    EXPECT_EQ(Api().Get("/api/v1/places").status, 200);
}

// Every row of 300 things goes, each table's in one statement; a neighbour's rows stay.
TEST_F(PlacesApi, DeleteOfAPlaceWithManyThingsRemovesAllTheirRows) {
    const auto shelf = Api().InsertPlace("Full shelf");
    const auto neighbour = Api().InsertPlace("Neighbour");
    const auto tag = Api().InsertTag("kept");
    const auto kept = Api().InsertThing(neighbour, "Stays");
    Api().Sql("INSERT INTO thing (title) SELECT 'thing ' || g FROM generate_series(1, 300) g");
    // Puts every thing but the kept one on the shelf; this works because the table holds just the
    // 300 new things and that one.
    Api().Sql("INSERT INTO place_thing (place_id, thing_id) SELECT $1, id FROM thing WHERE id <> $2",
              {Str(shelf), Str(kept)});
    // This and the next two inserts give all 301 things one row each, the kept one included, so
    // exactly one row per table must be left after the delete.
    Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) SELECT id, $1 FROM thing", {Str(tag)});
    Api().Sql("INSERT INTO thing_notification (thing_id, notification_date) SELECT id, now() FROM thing");
    Api().Sql("INSERT INTO thing_notification_mail (thing_id, notification_date) SELECT id, now() FROM thing");
    std::vector<std::string> files;
    // Twenty of the 300 things get a photo, named after the thing's id so that no two share a
    // file.
    for (const auto& row : Api().Sql("SELECT id FROM thing WHERE id <> $1 ORDER BY id LIMIT 20", {Str(kept)})) {
        files.push_back(WriteFile("many-" + *row[0] + ".png"));
        Api().Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, $2)", {*row[0], files.back()});
    }
    const auto keptFile = WriteFile("kept.png");
    Api().Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, $2)", {Str(kept), keptFile});
    Api().Sql("INSERT INTO place_image (place_id, image) VALUES ($1, $2)", {Str(shelf), WriteFile("shelf.png")});
    // The photo of the shelf itself must go as well, which makes 21 files to look for.
    files.push_back("/files/shelf.png");

    auto r = Api().Delete("/api/v1/places/" + Str(shelf));
    ASSERT_EQ(r.status, 200) << r.body;
    for (const char* table :
         {"thing", "place_thing", "thing_tag", "thing_notification", "thing_notification_mail", "thing_image"})
        EXPECT_EQ(Count(table), 1) << table;
    // The count alone would not tell whose image row is left; this shows it is the neighbour's.
    EXPECT_EQ(Api().SqlInt("SELECT thing_id FROM thing_image"), kept);
    EXPECT_EQ(Count("place_image"), 0);
    EXPECT_EQ(Count("place"), 1);
    for (const auto& f : files) EXPECT_FALSE(FileExists(f)) << f;
    EXPECT_TRUE(FileExists(keptFile));
}

// The counts of a subtree: per place its own things and its whole subtree's, parents first, and
// per tag the things of the subtree that carry it.
TEST_F(PlacesApi, CountsOfASubtree) {
    const auto room = Api().InsertPlace("Room");
    const auto cupboard = Api().InsertPlace("Cupboard", room);
    const auto box = Api().InsertPlace("Box", cupboard);
    const auto shelf = Api().InsertPlace("Shelf", room);
    const auto hall = Api().InsertPlace("Hall");
    // No thing carries the third tag, so it must be missing from the answers and not be listed
    // with 0.
    const auto red = Api().InsertTag("red"), blue = Api().InsertTag("blue"), unused = Api().InsertTag("unused");
    (void)unused;
    // Adds one thing to a place and links it to the given tags; an empty list gives a thing
    // without tags.
    auto thing = [&](std::int64_t place, std::vector<std::int64_t> tags) {
        const auto id = Api().InsertThing(place, "t");
        for (auto t : tags) Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {Str(id), Str(t)});
    };
    thing(room, {red});
    thing(cupboard, {red, blue});
    thing(box, {});
    thing(box, {blue});
    thing(box, {red});
    thing(hall, {red});  // outside the room

    using Place = std::tuple<std::int64_t, std::optional<std::int64_t>, std::int64_t, std::int64_t>;
    // A Place is the id, the parent, the number of things in the place itself and the number in
    // its whole subtree.
    struct Case {
        const char* what;
        std::int64_t place;
        std::int64_t things;
        std::vector<Place> places;  // in any order within one level
        std::vector<std::pair<std::int64_t, std::int64_t>> tags;
    };
    // The box holds 3, the cupboard 1 + 3 = 4, and the room 1 + 4 + 0 = 5 with the empty shelf.
    // Red is on one thing each in room, cupboard and box, so 3. When the cupboard is asked for,
    // its parent is still given as the room, although the room is not part of that answer.
    const Case cases[] = {
        {"room",
         room,
         5,
         {{room, std::nullopt, 1, 5}, {cupboard, room, 1, 4}, {shelf, room, 0, 0}, {box, cupboard, 3, 3}},
         {{red, 3}, {blue, 2}}},
        {"cupboard", cupboard, 4, {{cupboard, room, 1, 4}, {box, cupboard, 3, 3}}, {{red, 2}, {blue, 2}}},
        {"empty", shelf, 0, {{shelf, room, 0, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Api().Get("/api/v1/places/" + Str(c.place) + "/counts");
        ASSERT_EQ(r.status, 200) << r.body;
        const auto body = Json(r).as_object();
        EXPECT_EQ(body.at("place_id").as_int64(), c.place);
        EXPECT_EQ(body.at("things").as_int64(), c.things);
        std::vector<Place> got;
        for (const auto& p : body.at("places").as_array()) {
            const auto& o = p.as_object();
            got.emplace_back(o.at("place_id").as_int64(),
                             o.at("parent_id").is_null() ? std::nullopt : std::optional(o.at("parent_id").as_int64()),
                             o.at("things").as_int64(), o.at("subtree_things").as_int64());
        }
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(std::get<0>(got.front()), c.place);  // the place asked for comes first
        // Every parent before the places inside it.
        for (std::size_t i = 0; i < got.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) EXPECT_NE(std::get<0>(got[i]), std::get<1>(got[j]).value_or(-1));
        // Sorted only now, because the two checks above look at the order as it was answered.
        std::sort(got.begin(), got.end());
        auto want = c.places;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        std::vector<std::pair<std::int64_t, std::int64_t>> tags;
        for (const auto& t : body.at("tags").as_array())
            tags.emplace_back(t.at("tag_id").as_int64(), t.at("things").as_int64());
        // Only the expected pairs are sorted, so the answer itself has to come in order of tag id.
        auto wantTags = c.tags;
        std::sort(wantTags.begin(), wantTags.end());
        EXPECT_EQ(tags, wantTags);  // by tag id
        // The same total as the things of the subtree themselves.
        EXPECT_EQ(static_cast<std::int64_t>(
                      Json(Api().Get("/api/v1/things/place/" + Str(c.place))).at("things").as_array().size()),
                  c.things);
    }
    // The hall was inserted last and has the highest id, so an id 1000 above it belongs to no
    // place.
    auto missing = Api().Get("/api/v1/places/" + Str(hall + 1000) + "/counts");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{}");

    // Every place at once: each the same as in its subtree's answer, parents first, and the tags of
    // every thing.
    auto all = Api().Get("/api/v1/places/counts");
    ASSERT_EQ(all.status, 200) << all.body;
    const auto allBody = Json(all).as_object();
    // The room's five things and the one in the hall.
    EXPECT_EQ(allBody.at("things").as_int64(), 6);
    std::vector<Place> every;
    std::vector<std::int64_t> order;
    for (const auto& p : allBody.at("places").as_array()) {
        const auto& o = p.as_object();
        every.emplace_back(o.at("place_id").as_int64(),
                           o.at("parent_id").is_null() ? std::nullopt : std::optional(o.at("parent_id").as_int64()),
                           o.at("things").as_int64(), o.at("subtree_things").as_int64());
        // order holds the ids already read, so a parent not found in it would come after its
        // child.
        if (!o.at("parent_id").is_null()) {
            EXPECT_NE(std::find(order.begin(), order.end(), o.at("parent_id").as_int64()), order.end())
                << "parent after child";
        }
        order.push_back(o.at("place_id").as_int64());
    }
    std::sort(every.begin(), every.end());
    std::vector<Place> wantEvery = {{room, std::nullopt, 1, 5},
                                    {cupboard, room, 1, 4},
                                    {box, cupboard, 3, 3},
                                    {shelf, room, 0, 0},
                                    {hall, std::nullopt, 1, 1}};
    std::sort(wantEvery.begin(), wantEvery.end());
    EXPECT_EQ(every, wantEvery);
    std::vector<std::pair<std::int64_t, std::int64_t>> allTags;
    for (const auto& t : allBody.at("tags").as_array())
        allTags.emplace_back(t.at("tag_id").as_int64(), t.at("things").as_int64());
    // Red is 4 here because the hall's thing is counted too. The answer is not sorted first, so it
    // must come by tag id. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(allTags, (std::vector<std::pair<std::int64_t, std::int64_t>>{{red, 4}, {blue, 2}}));
}

// The counts of every place are read in one pass and put in order in the server: the answer is
// the same as the recursive reading it replaced gave, place by place in the same order, on trees
// deep, wide, empty and mixed, with ids out of the order of their levels.
TEST_F(PlacesApi, CountsOfEveryPlaceInTheOrderOfTheRecursiveReading) {
    // The reference reading: it goes down level by level from the top-level places and sorts by
    // depth, then by id. Each row is the text "id parent things", with null for no parent, as
    // json::serialize prints it.
    const std::string recursive =
        "WITH RECURSIVE cte (id, parent_id, depth) AS (SELECT id, parent_id, 0 FROM place WHERE parent_id IS NULL "
        "UNION ALL SELECT p.id, p.parent_id, cte.depth + 1 FROM cte JOIN place p ON p.parent_id = cte.id) "
        "SELECT cte.id::text || ' ' || coalesce(cte.parent_id::text, 'null') || ' ' || "
        "(SELECT count(*) FROM place_thing pt WHERE pt.place_id = cte.id) FROM cte ORDER BY cte.depth, cte.id";
    // Places given as (id, parent; 0 for none), inserted parents first; a thing in every third.
    auto build = [&](const std::vector<std::pair<int, int>>& places) {
        Api().EmptyHousehold();
        std::string ids = "{", parents = "{";
        // Writes two array literals side by side. A size above 1 means that something follows the
        // opening brace and a comma is due: (5, 0) and (6, 5) become {5,6} and {NULL,5}.
        for (const auto& [id, parent] : places) {
            ids += (ids.size() > 1 ? "," : "") + Str(id);
            parents += (parents.size() > 1 ? "," : "") + (parent ? Str(parent) : std::string("NULL"));
        }
        Api().Sql(
            "INSERT INTO place (id, parent_id, title) SELECT i, p, 'p' FROM unnest($1::bigint[], $2::bigint[]) "
            "WITH ORDINALITY AS u (i, p, n) ORDER BY n",
            {ids + "}", parents + "}"});
        // The title carries the id of the place from one insert to the next. "thing in " is 9
        // characters long, so substr from 10 on gives the id: "thing in 700002" goes to place
        // 700002.
        Api().Sql(
            "WITH t AS (INSERT INTO thing (title, description) SELECT 'thing in ' || id, '' FROM place "
            "WHERE id % 3 = 0 RETURNING id, title) INSERT INTO place_thing (place_id, thing_id) "
            "SELECT substr(title, 10)::bigint, id FROM t");
    };
    std::vector<std::pair<int, int>> deep, wide, mixed;
    // The first place is 999999 with no parent, the second 999998 inside it, and the last 999700.
    // An order by id alone would be the exact reverse of the order by level.
    for (int i = 1; i <= 300; ++i)
        deep.push_back({1000000 - i, i == 1 ? 0 : 1000000 - i + 1});  // ids fall as it deepens
    wide.push_back({500000, 0});
    // 7919 and 400 have no common factor, so the remainders take each value from 0 to 399 once and
    // the ids 500001 to 500400 come up without a repeat. They are inserted out of order: 500320
    // first, then 500239.
    for (int i = 1; i <= 400; ++i) wide.push_back({500000 + (i * 7919) % 400 + 1, 500000});
    // A fixed seed, so a failing tree can be built again by running the test once more.
    std::mt19937 random(21);
    std::vector<int> ids(400);
    for (int i = 0; i < 400; ++i) ids[i] = 700000 + i;
    std::shuffle(ids.begin(), ids.end(), random);
    // The first ten places are top-level. Each later one takes its parent from the ids before it,
    // so parents are inserted first, no ring can form, and i is at least 10 where it divides.
    for (int i = 0; i < 400; ++i) mixed.push_back({ids[i], i < 10 ? 0 : ids[random() % i]});
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> places;
    } cases[] = {{"empty", {}}, {"deep", deep}, {"wide", wide}, {"mixed", mixed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.places);
        std::vector<std::string> want;
        for (const auto& r : Api().Sql(recursive)) want.push_back(*r[0]);
        auto r = Api().Get("/api/v1/places/counts");
        ASSERT_EQ(r.status, 200);
        const auto body = Json(r);
        std::vector<std::string> got;
        for (const auto& p : body.at("places").as_array())
            got.push_back(json::serialize(p.at("place_id")) + " " + json::serialize(p.at("parent_id")) + " " +
                          json::serialize(p.at("things")));
        // Compared without sorting, unlike in CountsOfASubtree, because the order is what this
        // test is about.
        EXPECT_EQ(got, want);
        // The places that were built are a second measure, in case both readings left out the same
        // ones.
        EXPECT_EQ(got.size(), c.places.size());
    }
}

}  // namespace
}  // namespace quorvalent::testing
