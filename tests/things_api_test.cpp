#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// A zone with a half-hour offset that no database server runs in: a time shown in it can only
// come from the Timezone header.
constexpr const char* kZone = "America/St_Johns";
const std::vector<std::string> kZoneHeader = {std::string("Timezone: ") + kZone};

std::string Str(std::int64_t v) { return std::to_string(v); }

// A time column of one row as the answers print it in kZone.
std::string DbTime(const ApiServer& api, const std::string& table, std::int64_t id, const std::string& column) {
    auto rows = api.Sql(
        "SELECT to_char(" + column + " AT TIME ZONE $2, 'YYYY-MM-DD HH24:MI:SS') FROM " + table + " WHERE id = $1",
        {Str(id), kZone});
    return rows.empty() ? "" : rows[0][0].value_or("");
}

// The stored thing row and its link, at full precision, to tell a write from none.
std::vector<SqlRow> Stored(const ApiServer& api, std::int64_t id) {
    return api.Sql(
        "SELECT t.title, t.description, t.created_at::text, t.updated_at::text, pt.place_id::text "
        "FROM thing t LEFT JOIN place_thing pt ON pt.thing_id = t.id WHERE t.id = $1",
        {Str(id)});
}

void ExpectThing(const ApiServer& api, const json::value& v, std::int64_t id, std::int64_t placeID,
                 const std::string& title, const std::string& description) {
    const auto& o = v.as_object();
    EXPECT_EQ(o.at("id").as_int64(), id);
    EXPECT_EQ(o.at("place_id").as_int64(), placeID) << title;
    EXPECT_EQ(o.at("title").as_string(), title);
    EXPECT_EQ(o.at("description").as_string(), description) << title;
    EXPECT_EQ(o.at("created_at").as_string(), DbTime(api, "thing", id, "created_at")) << title;
    EXPECT_EQ(o.at("updated_at").as_string(), DbTime(api, "thing", id, "updated_at")) << title;
}

class ThingsApi : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        if (HasFatalFailure()) return;
        Api().EmptyHousehold();
        room_ = Api().InsertPlace("Room");
        hall_ = Api().InsertPlace("Hall");
    }

    static std::int64_t Count(const std::string& table) { return Api().SqlInt("SELECT count(*) FROM " + table); }
    // Moves a thing's times into the past so that a write shows, and fixes the order by updated_at.
    static void Age(std::int64_t id, int minutes) {
        Api().Sql(
            "UPDATE thing SET created_at = now() - interval '1 day', "
            "updated_at = now() - make_interval(mins => $2) WHERE id = $1",
            {Str(id), Str(minutes)});
    }
    static std::string WriteFile(const std::string& name) {
        std::ofstream(Api().PublicDir() / "files" / name) << "image bytes of " << name;
        return "/files/" + name;
    }
    static bool FileExists(const std::string& stored) { return fs::exists(Api().PublicDir().string() + stored); }

    std::int64_t room_ = 0, hall_ = 0;
};

TEST_F(ThingsApi, AddThenGetInTheClientsZone) {
    auto added =
        Api().Call("POST", "/api/v1/things", R"({"place_id":)" + Str(room_) + R"(,"title":"Lamp"})", kZoneHeader);
    ASSERT_EQ(added.status, 200) << added.body;
    const auto id = Json(added).at("id").as_int64();
    ExpectThing(Api(), Json(added), id, room_, "Lamp", "");
    EXPECT_EQ(Stored(Api(), id)[0][4], Str(room_));

    auto got = Api().Get("/api/v1/things/" + Str(id), kZoneHeader);
    ASSERT_EQ(got.status, 200);
    ExpectThing(Api(), Json(got), id, room_, "Lamp", "");
}

TEST_F(ThingsApi, AddRefusesBadBodiesAndWritesNothing) {
    const std::string placeReq = R"({"field":"AddThingRequest.PlaceID","tag":"required","value":""})";
    const std::string titleReq = R"({"field":"AddThingRequest.Title","tag":"required","value":""})";
    struct Case {
        std::string body;
        std::string want;  // the whole answer, or empty to only require an "error" text
    } cases[] = {
        {"{}", "[" + placeReq + "," + titleReq + "]"},
        {R"({"place_id":0,"title":"Lamp"})", "[" + placeReq + "]"},
        {R"({"title":"Lamp","description":"x"})", "[" + placeReq + "]"},
        {R"({"place_id":)" + Str(room_) + R"(,"title":""})", "[" + titleReq + "]"},
        {"{", ""},
        {R"({"place_id":"1","title":"Lamp"})", ""},
        {R"({"place_id":1,"title":["Lamp"]})", ""},
    };
    for (const auto& c : cases) {
        auto r = Api().Post("/api/v1/things", c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        if (!c.want.empty()) EXPECT_EQ(r.body, c.want) << c.body;
        else EXPECT_TRUE(Json(r).as_object().at("error").is_string()) << c.body << " -> " << r.body;
    }
    // A negative place id passes validation; the database refuses the link, which is the client's
    // mistake, and the thing row written before it in the same transaction goes with it.
    auto refused = Api().Post("/api/v1/things", R"({"place_id":-1,"title":"Lamp"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body, R"({"error":"place -1 does not exist"})");
    EXPECT_EQ(Count("thing"), 0);
    EXPECT_EQ(Count("place_thing"), 0);
}

TEST_F(ThingsApi, MissingThing) {
    struct Case {
        const char* method;
        std::string body;
        int status;
        std::string want;
    } cases[] = {
        {"GET", "", 404, "{}"},
        {"DELETE", "", 400, "{}"},
        {"PUT", R"({"place_id":1,"title":"Lamp"})", 404, "{}"},
    };
    // A thing row without its place link counts as missing too.
    const auto unlinked = Api().SqlInt("INSERT INTO thing (title, description) VALUES ('Loose', '') RETURNING id");
    for (auto id : {std::int64_t{424242}, unlinked})
        for (const auto& c : cases) {
            auto r = Api().Call(c.method, "/api/v1/things/" + Str(id), c.body);
            EXPECT_EQ(r.status, c.status) << c.method << " " << id;
            EXPECT_EQ(r.body, c.want) << c.method << " " << id;
        }
    EXPECT_EQ(Count("thing"), 1);
    EXPECT_EQ(Api().Get("/api/v1/things/x1").status, 404);  // not an integer: no route
}

TEST_F(ThingsApi, UpdateWritesOnlyWhatChanged) {
    const auto id = Api().InsertThing(room_, "Lamp", "brass");
    Age(id, 60);
    const auto original = Stored(Api(), id);
    auto put = [&](std::int64_t place, const std::string& title, const std::string& description) {
        return Api().Call(
            "PUT", "/api/v1/things/" + Str(id),
            R"({"place_id":)" + Str(place) + R"(,"title":")" + title + R"(","description":")" + description + R"("})",
            kZoneHeader);
    };

    // The stored values again: nothing is written.
    auto same = put(room_, "Lamp", "brass");
    ASSERT_EQ(same.status, 200) << same.body;
    ExpectThing(Api(), Json(same), id, room_, "Lamp", "brass");
    EXPECT_EQ(Stored(Api(), id), original);

    // A move alone changes the link, not the thing's updated_at.
    auto moved = put(hall_, "Lamp", "brass");
    ASSERT_EQ(moved.status, 200) << moved.body;
    ExpectThing(Api(), Json(moved), id, hall_, "Lamp", "brass");
    auto afterMove = Stored(Api(), id);
    EXPECT_EQ(afterMove[0][3], original[0][3]);
    EXPECT_EQ(afterMove[0][4], Str(hall_));

    // A new description writes the thing row: updated_at moves, created_at stays.
    auto described = put(hall_, "Lamp", "copper");
    ASSERT_EQ(described.status, 200) << described.body;
    ExpectThing(Api(), Json(described), id, hall_, "Lamp", "copper");
    auto afterWrite = Stored(Api(), id);
    EXPECT_NE(afterWrite[0][3], original[0][3]);
    EXPECT_EQ(afterWrite[0][2], original[0][2]);

    // A title change with a place the database refuses: the title change is rolled back too.
    auto refused = put(777777, "Chandelier", "copper");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body, R"({"error":"place 777777 does not exist"})");
    EXPECT_EQ(Stored(Api(), id), afterWrite);

    auto invalid = Api().Put("/api/v1/things/" + Str(id), R"({"title":"Lamp"})");
    EXPECT_EQ(invalid.status, 400);
    EXPECT_EQ(invalid.body, R"([{"field":"UpdateThingRequest.PlaceID","tag":"required","value":""}])");
    EXPECT_EQ(Stored(Api(), id), afterWrite);
}

TEST_F(ThingsApi, Search) {
    const auto red = Api().InsertThing(room_, "Red LAMP");
    const auto desk = Api().InsertThing(room_, "Desk", "two lamps on it");
    const auto lamp = Api().InsertThing(hall_, "Lamp", "a lamp");  // matches twice, listed once
    const auto box = Api().InsertThing(hall_, "Ящик", "инструменты");
    Age(red, 3), Age(desk, 2), Age(lamp, 1), Age(box, 4);
    using Ids = std::vector<std::int64_t>;
    struct Case {
        const char* segment;
        int status;
        Ids want;
    } cases[] = {
        {"lamp", 200, {lamp, desk, red}},  // newest first, title or description, any letter case
        {"LaMp", 200, {lamp, desk, red}},
        {"red+lamp", 200, {red}},
        {"red%20lamp", 200, {red}},
        {"++red+lamp+", 200, {red}},
        {"%D0%AF%D1%89%D0%B8%D0%BA", 200, {box}},  // Ящик
        {"%D0%B8%D0%BD%D1%81", 200, {box}},        // инс, in the description
        {"zzz", 200, {}},
        {"la", 400, {}},
        {"+la+", 400, {}},
        {"red-lamp", 200, {}},               // refused once; tests/search_api_test.cpp has the rule's table
        {"%D1%8F%D1%89%D0%B8", 200, {box}},  // ящи: Cyrillic in another letter case
        {"lamp%", 400, {}},                  // a malformed escape leaves nothing
        {"%25%25%25", 400, {}},              // "%" would match everything
        {"l_mp", 400, {}},
        {"lamp%FF", 400, {}},  // not UTF-8
    };
    for (const auto& c : cases) {
        auto r = Api().Get(std::string("/api/v1/things/search/") + c.segment, kZoneHeader);
        ASSERT_EQ(r.status, c.status) << c.segment << " -> " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.body, "{}") << c.segment;
            continue;
        }
        const auto rJson = Json(r);
        const auto& things = rJson.at("things").as_array();
        Ids got;
        for (const auto& t : things) got.push_back(t.at("id").as_int64());
        EXPECT_EQ(got, c.want) << c.segment;
        for (const auto& t : things) {
            const auto id = t.at("id").as_int64();
            EXPECT_EQ(t.at("created_at").as_string(), DbTime(Api(), "thing", id, "created_at"));
            EXPECT_EQ(t.at("updated_at").as_string(), DbTime(Api(), "thing", id, "updated_at"));
        }
    }
}

TEST_F(ThingsApi, ThingsOfAPlaceSubtreeWithTheirTags) {
    const auto cupboard = Api().InsertPlace("Cupboard", room_);
    const auto box = Api().InsertPlace("Box", cupboard);
    const auto lamp = Api().InsertThing(room_, "Lamp");
    const auto cup = Api().InsertThing(cupboard, "Cup");
    const auto ring = Api().InsertThing(box, "Ring");
    const auto coat = Api().InsertThing(hall_, "Coat");
    Age(lamp, 3), Age(cup, 1), Age(ring, 2);
    const auto gold = Api().InsertTag("gold"), Blue = Api().InsertTag("Blue"), old = Api().InsertTag("old");
    for (auto [thing, tag] : {std::pair{lamp, old}, {lamp, Blue}, {ring, gold}, {ring, old}, {coat, gold}})
        Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {Str(thing), Str(tag)});

    auto r = Api().Get("/api/v1/things/place/" + Str(room_), kZoneHeader);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto rJson = Json(r);
    const auto& things = rJson.at("things").as_array();
    ASSERT_EQ(things.size(), 3u);
    ExpectThing(Api(), things[0], cup, cupboard, "Cup", "");
    ExpectThing(Api(), things[1], ring, box, "Ring", "");
    ExpectThing(Api(), things[2], lamp, room_, "Lamp", "");
    EXPECT_TRUE(things[0].at("tags").is_null());
    auto tagIds = [](const json::value& thing) {
        std::vector<std::int64_t> ids;
        for (const auto& t : thing.at("tags").as_array()) ids.push_back(t.at("id").as_int64());
        return ids;
    };
    EXPECT_EQ(tagIds(things[1]), (std::vector<std::int64_t>{gold, old}));
    EXPECT_EQ(tagIds(things[2]), (std::vector<std::int64_t>{Blue, old}));  // by title: capitals first
    const auto& blue = things[2].at("tags").as_array()[0].as_object();
    EXPECT_EQ(blue.at("title").as_string(), "Blue");
    EXPECT_EQ(blue.at("created_at").as_string(), DbTime(Api(), "tag", Blue, "created_at"));
    EXPECT_EQ(blue.at("updated_at").as_string(), DbTime(Api(), "tag", Blue, "updated_at"));

    // One level down sees only its own subtree; an unknown place has no things.
    auto inBox = Api().Get("/api/v1/things/place/" + Str(box));
    ASSERT_EQ(inBox.status, 200);
    ASSERT_EQ(Json(inBox).at("things").as_array().size(), 1u);
    auto none = Api().Get("/api/v1/things/place/424242");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, R"({"things":[]})");
}

TEST_F(ThingsApi, DeleteRemovesEverythingAttachedAndTheFiles) {
    const auto lamp = Api().InsertThing(room_, "Lamp");
    const auto vase = Api().InsertThing(room_, "Vase");
    const auto a = Api().InsertTag("a"), b = Api().InsertTag("b");
    const auto files = std::vector{WriteFile("lamp1.jpg"), WriteFile("lamp2.jpg")};
    const auto vaseFile = WriteFile("vase.jpg");
    Api().Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, $2), ($1, $3), ($4, $5)",
              {Str(lamp), files[0], files[1], Str(vase), vaseFile});
    Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2), ($1, $3), ($4, $2)",
              {Str(lamp), Str(a), Str(b), Str(vase)});
    Api().Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES ($1, now()), ($2, now())",
              {Str(lamp), Str(vase)});

    auto r = Api().Delete("/api/v1/things/" + Str(lamp));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{}");
    const std::string ofLamp = " WHERE thing_id = " + Str(lamp);
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing WHERE id = " + Str(lamp)), 0);
    for (const char* table : {"place_thing", "thing_image", "thing_tag", "thing_notification"})
        EXPECT_EQ(Api().SqlInt(std::string("SELECT count(*) FROM ") + table + ofLamp), 0) << table;
    for (const auto& f : files) EXPECT_FALSE(FileExists(f)) << f;
    // The tags and the other thing with all it holds stay.
    EXPECT_EQ(Count("tag"), 2);
    EXPECT_EQ(Stored(Api(), vase).size(), 1u);
    for (const char* table : {"place_thing", "thing_image", "thing_tag", "thing_notification"})
        EXPECT_EQ(Count(table), 1) << table;
    EXPECT_TRUE(FileExists(vaseFile));
}

TEST_F(ThingsApi, DeleteThatFailsPartWayChangesNothing) {
    const auto lamp = Api().InsertThing(room_, "Lamp");
    const auto file = WriteFile("kept.jpg");
    const auto tag = Api().InsertTag("a");
    Api().Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, $2)", {Str(lamp), file});
    Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {Str(lamp), Str(tag)});
    Api().Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES ($1, now())", {Str(lamp)});
    // The last write of the transaction fails: the link, image, tag and reminder deletes before
    // it must be rolled back.
    Api().Sql(
        "CREATE OR REPLACE FUNCTION test_refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'thing % is kept by the test', OLD.id; END$$");
    Api().Sql(
        "CREATE TRIGGER test_keep_thing BEFORE DELETE ON thing FOR EACH ROW "
        "EXECUTE FUNCTION test_refuse_delete()");
    // More failures than the pool has connections: each rolled-back transaction gives its back.
    for (int i = 0; i < 10; ++i) {
        auto r = Api().Delete("/api/v1/things/" + Str(lamp));
        ASSERT_EQ(r.status, 500);
        EXPECT_EQ(r.body, R"({"error":"thing )" + Str(lamp) + R"( is kept by the test"})");
    }
    Api().Sql("DROP TRIGGER test_keep_thing ON thing");
    for (const char* table : {"thing", "place_thing", "thing_image", "thing_tag", "thing_notification"})
        EXPECT_EQ(Count(table), 1) << table;
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(Api().Get("/api/v1/things/" + Str(lamp)).status, 200);
}

// No request function holds its transaction while it waits for a second connection: with a pool
// of one connection every write still completes.
TEST(ThingsApiOneConnection, WritesCompleteWithASingleConnection) {
    ApiServer api({{"DB_MAX_OPEN_CONNS", "1"}, {"DB_MAX_IDLE_CONNS", "1"}});
    const auto place = api.InsertPlace("Room");
    auto added = api.Post("/api/v1/things", R"({"place_id":)" + Str(place) + R"(,"title":"Lamp"})");
    ASSERT_EQ(added.status, 200) << added.body;
    const auto id = Json(added).at("id").as_int64();
    auto updated = api.Put("/api/v1/things/" + Str(id), R"({"place_id":)" + Str(place) + R"(,"title":"Lamp 2"})");
    ASSERT_EQ(updated.status, 200) << updated.body;
    std::ofstream(api.PublicDir() / "files" / "one.jpg") << "x";
    api.Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, '/files/one.jpg')", {Str(id)});
    auto deleted = api.Delete("/api/v1/things/" + Str(id));
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_FALSE(fs::exists(api.PublicDir() / "files" / "one.jpg"));
    auto placeDeleted = api.Delete("/api/v1/places/" + Str(place));
    EXPECT_EQ(placeDeleted.status, 200) << placeDeleted.body;
}

}  // namespace
}  // namespace quorvalent::testing
