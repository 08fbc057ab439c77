// The tag routes over real HTTP against a real database.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

namespace json = boost::json;

std::string S(std::int64_t v) { return std::to_string(v); }

class TagsApiTest : public ApiTest {
protected:
    std::int64_t Count(const std::string& table) const { return Api().SqlInt("SELECT count(*) FROM " + table); }
    std::int64_t Links(std::int64_t thingID, std::int64_t tagID) const {
        return Api().SqlInt("SELECT count(*) FROM thing_tag WHERE thing_id = $1 AND tag_id = $2",
                            {S(thingID), S(tagID)});
    }
    void Link(std::int64_t thingID, std::int64_t tagID) const {
        Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {S(thingID), S(tagID)});
    }
    std::int64_t NewThing(const std::string& title) const {
        return Api().InsertThing(Api().InsertPlace("room"), title);
    }
    // An id that no row of the table has.
    std::int64_t MissingID(const std::string& table) const {
        return Api().SqlInt("SELECT coalesce(max(id), 0) + 1000 FROM " + table);
    }
    std::vector<std::string> Titles(const json::value& tagsBody) const {
        std::vector<std::string> out;
        for (const auto& t : tagsBody.at("tags").as_array()) out.emplace_back(t.at("title").as_string());
        return out;
    }
};

TEST_F(TagsApiTest, AddStoresTheTagAndAnswersItAsStored) {
    auto r = Api().Post("/api/v1/tags", R"({"title":"fragile <glass>","style":"color: red & bold"})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json(r).as_object();
    const auto id = body.at("id").as_int64();
    EXPECT_EQ(body.at("title").as_string(), "fragile <glass>");
    EXPECT_EQ(body.at("style").as_string(), "color: red & bold");
    // Markup characters leave as escapes, the answer keeps the declared key order.
    EXPECT_NE(r.body.find(R"("title":"fragile \u003cglass\u003e")"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(R"({"id":)" + S(id) + R"(,"title":)"), 0u) << r.body;

    auto rows = Api().Sql(
        "SELECT title, style, to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') "
        "FROM tag WHERE id = $1",
        {S(id)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0][0], "fragile <glass>");
    EXPECT_EQ(*rows[0][1], "color: red & bold");

    auto got = Api().Get("/api/v1/tags/" + S(id), {"Timezone: UTC"});
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Json(got).at("created_at").as_string(), *rows[0][2]);
}

TEST_F(TagsApiTest, BadTagBodiesAreRefusedAndWriteNothing) {
    struct Case {
        const char* method;
        bool existingTag;  // PUT to a stored tag, or POST to the list
        std::string body;
        std::string contentType;
        std::string answer;  // the exact body; empty: an error text that is not empty
    };
    const std::vector<Case> cases = {
        {"POST", false, R"({"title":"no style"})", "application/json",
         R"([{"field":"AddTagRequest.Style","tag":"required","value":""}])"},
        {"POST", false, R"({})", "application/json",
         R"([{"field":"AddTagRequest.Title","tag":"required","value":""},)"
         R"({"field":"AddTagRequest.Style","tag":"required","value":""}])"},
        {"POST", false, R"({"title":"x","style":""})", "application/json",
         R"([{"field":"AddTagRequest.Style","tag":"required","value":""}])"},
        {"POST", false, "{", "application/json", ""},
        {"POST", false, R"({"title":"x","style":"y"})", "text/plain", R"({"error":"Unprocessable Entity"})"},
        {"PUT", true, R"({"style":"y"})", "application/json",
         R"([{"field":"UpdateTagRequest.Title","tag":"required","value":""}])"},
        {"PUT", true, R"({"title":5,"style":"y"})", "application/json", ""},
        {"PUT", true, R"({"title":"x","style":"y"})", "text/plain", R"({"error":"Unprocessable Entity"})"},
    };
    const auto tagID = Api().InsertTag("keep", "keep-style");
    Api().Sql("UPDATE tag SET updated_at = '2020-01-01T00:00:00Z' WHERE id = $1", {S(tagID)});
    const auto before = Count("tag");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body + " as " + c.contentType);
        const std::string path = c.existingTag ? "/api/v1/tags/" + S(tagID) : "/api/v1/tags";
        auto r = Api().Call(c.method, path, c.body, {"Content-Type: " + c.contentType});
        EXPECT_EQ(r.status, 400);
        if (!c.answer.empty()) {
            EXPECT_EQ(r.body, c.answer);
        } else {
            auto err = Json(r);
            ASSERT_TRUE(err.is_object()) << r.body;
            EXPECT_FALSE(err.at("error").as_string().empty()) << r.body;
        }
    }
    EXPECT_EQ(Count("tag"), before);
    auto rows =
        Api().Sql("SELECT title, style, updated_at = '2020-01-01T00:00:00Z' FROM tag WHERE id = $1", {S(tagID)});
    EXPECT_EQ(*rows[0][0], "keep");
    EXPECT_EQ(*rows[0][1], "keep-style");
    EXPECT_EQ(*rows[0][2], "t");
}

TEST_F(TagsApiTest, ListsAreOrderedByTitleBytewise) {
    Api().Sql("DELETE FROM thing_tag");
    Api().Sql("DELETE FROM tag");
    auto empty = Api().Get("/api/v1/tags");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"tags":[]})");

    // Inserted out of order: capitals sort before small letters, Cyrillic after Latin.
    const auto b = Api().InsertTag("beta");
    const auto y = Api().InsertTag("ящик");
    const auto a = Api().InsertTag("alpha");
    Api().InsertTag("Zulu");
    EXPECT_EQ(Titles(Json(Api().Get("/api/v1/tags"))), (std::vector<std::string>{"Zulu", "alpha", "beta", "ящик"}));

    const auto thing = NewThing("box");
    for (auto t : {y, a, b}) Link(thing, t);
    EXPECT_EQ(Titles(Json(Api().Get("/api/v1/tags/thing/" + S(thing)))),
              (std::vector<std::string>{"alpha", "beta", "ящик"}));

    // Another thing's tags are not mixed in; a thing without tags, or without a row, has none.
    EXPECT_EQ(Api().Get("/api/v1/tags/thing/" + S(NewThing("bare"))).body, R"({"tags":[]})");
    auto noThing = Api().Get("/api/v1/tags/thing/" + S(MissingID("thing")));
    EXPECT_EQ(noThing.status, 200);
    EXPECT_EQ(noThing.body, R"({"tags":[]})");
}

TEST_F(TagsApiTest, TimesAreShownInTheRequestedZone) {
    const auto id = Api().InsertTag("zoned");
    Api().Sql("UPDATE tag SET created_at = '2024-01-15T22:30:00Z', updated_at = '2024-07-01T12:00:00Z' WHERE id = $1",
              {S(id)});
    struct Case {
        std::vector<std::string> headers;
        const char* created;
        const char* updated;
    };
    const std::vector<Case> cases = {
        {{"Timezone: UTC"}, "2024-01-15 22:30:00", "2024-07-01 12:00:00"},
        {{"Timezone: Asia/Tokyo"}, "2024-01-16 07:30:00", "2024-07-01 21:00:00"},
        // Daylight-saving time gives the two times different offsets.
        {{"timezone: Europe/Berlin"}, "2024-01-15 23:30:00", "2024-07-01 14:00:00"},
        {{"Timezone: "}, "2024-01-15 22:30:00", "2024-07-01 12:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers[0]);
        auto one = Json(Api().Get("/api/v1/tags/" + S(id), c.headers));
        EXPECT_EQ(one.at("created_at").as_string(), c.created);
        EXPECT_EQ(one.at("updated_at").as_string(), c.updated);
        bool listed = false;
        const auto all = Json(Api().Get("/api/v1/tags", c.headers));
        for (const auto& t : all.at("tags").as_array()) {
            if (t.at("id").as_int64() != id) continue;
            listed = true;
            EXPECT_EQ(t.at("created_at").as_string(), c.created);
        }
        EXPECT_TRUE(listed);
    }
    // An unknown zone leaves the times as without the header.
    auto plain = Api().Get("/api/v1/tags/" + S(id));
    auto unknown = Api().Get("/api/v1/tags/" + S(id), {"Timezone: Mars/Olympus_Mons"});
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, plain.body);
}

TEST_F(TagsApiTest, UpdateRewritesTheTagAndMovesUpdatedAt) {
    const auto id = Api().InsertTag("old", "grey");
    Api().Sql("UPDATE tag SET created_at = '2020-01-01T00:00:00Z', updated_at = '2020-01-01T00:00:00Z' WHERE id = $1",
              {S(id)});
    auto r = Api().Call("PUT", "/api/v1/tags/" + S(id), R"({"title":"new","style":"green"})", {"Timezone: UTC"});
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json(r);
    EXPECT_EQ(body.at("id").as_int64(), id);
    EXPECT_EQ(body.at("title").as_string(), "new");
    EXPECT_EQ(body.at("style").as_string(), "green");
    EXPECT_EQ(body.at("created_at").as_string(), "2020-01-01 00:00:00");
    EXPECT_NE(body.at("updated_at").as_string(), "2020-01-01 00:00:00");
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM tag WHERE id = $1 AND title = 'new' AND style = 'green' "
                           "AND updated_at > now() - interval '1 minute'",
                           {S(id)}),
              1);

    // The same values again still count as a change.
    Api().Sql("UPDATE tag SET updated_at = '2020-01-01T00:00:00Z' WHERE id = $1", {S(id)});
    auto same = Api().Put("/api/v1/tags/" + S(id), R"({"title":"new","style":"green"})");
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(
        Api().SqlInt("SELECT count(*) FROM tag WHERE id = $1 AND updated_at > now() - interval '1 minute'", {S(id)}),
        1);
}

TEST_F(TagsApiTest, MissingTagsAndThingsGetTheirOwnAnswers) {
    const auto tag = Api().InsertTag("present");
    const auto thing = NewThing("present thing");
    const auto noTag = S(MissingID("tag"));
    const auto noThing = S(MissingID("thing"));
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/v1/tags/" + noTag, "", 404, "{}"},
        {"DELETE", "/api/v1/tags/" + noTag, "", 400, "{}"},
        // The update does not look the tag up first; its read-back finds no row.
        {"PUT", "/api/v1/tags/" + noTag, R"({"title":"t","style":"s"})", 404, "{}"},
        {"POST", "/api/v1/tags/" + noTag + "/thing/" + S(thing), "", 400, "{}"},
        {"POST", "/api/v1/tags/" + S(tag) + "/thing/" + noThing, "", 400, "{}"},
        {"DELETE", "/api/v1/tags/" + noTag + "/thing/" + S(thing), "", 400, "{}"},
        {"DELETE", "/api/v1/tags/" + S(tag) + "/thing/" + noThing, "", 400, "{}"},
    };
    Link(thing, tag);
    const auto tags = Count("tag");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto r = Api().Call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(Count("tag"), tags);
    EXPECT_EQ(Links(thing, tag), 1);
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing_tag WHERE thing_id = $1 OR tag_id = $2", {noThing, noTag}), 0);
}

TEST_F(TagsApiTest, PuttingATagOnAThingAndTakingItOff) {
    const auto tag = Api().InsertTag("tools", "orange");
    const auto place = Api().InsertPlace("workshop");
    const auto thing = Api().InsertThing(place, "hammer");
    // The tag ids that the things of the place carry, as the place's thing list shows them.
    const auto placeTags = [&] {
        std::vector<std::int64_t> ids;
        const auto things = Json(Api().Get("/api/v1/things/place/" + S(place)));
        for (const auto& t : things.at("things").as_array())
            if (t.at("tags").is_array())
                for (const auto& g : t.at("tags").as_array()) ids.push_back(g.at("id").as_int64());
        return ids;
    };
    const auto path = "/api/v1/tags/" + S(tag) + "/thing/" + S(thing);

    auto r = Api().Post(path, "");
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json(r);
    EXPECT_EQ(body.at("id").as_int64(), tag);  // the tag, not the thing or the link
    EXPECT_EQ(body.at("title").as_string(), "tools");
    EXPECT_EQ(body.at("style").as_string(), "orange");
    EXPECT_EQ(Links(thing, tag), 1);
    auto listed = Json(Api().Get("/api/v1/tags/thing/" + S(thing))).at("tags").as_array();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id").as_int64(), tag);
    EXPECT_EQ(placeTags(), std::vector<std::int64_t>{tag});

    // Again: the thing already carries the tag, so the answer is the same and no second link appears.
    auto again = Api().Post(path, "");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, r.body);
    EXPECT_EQ(Links(thing, tag), 1);
    EXPECT_EQ(Json(Api().Get("/api/v1/tags/thing/" + S(thing))).at("tags").as_array().size(), 1u);
    EXPECT_EQ(placeTags(), std::vector<std::int64_t>{tag});

    // Taking it off removes only this pair.
    const auto other = NewThing("saw");
    Link(other, tag);
    auto off = Api().Delete(path);
    EXPECT_EQ(off.status, 200);
    EXPECT_EQ(off.body, "{}");
    EXPECT_EQ(Links(thing, tag), 0);
    EXPECT_EQ(Links(other, tag), 1);
    EXPECT_TRUE(placeTags().empty());

    // A pair that has no link answers the same.
    auto offAgain = Api().Delete(path);
    EXPECT_EQ(offAgain.status, 200);
    EXPECT_EQ(offAgain.body, "{}");
}

TEST_F(TagsApiTest, DeletingATagTakesItOffEveryThing) {
    const auto tag = Api().InsertTag("doomed");
    const auto keep = Api().InsertTag("kept");
    std::vector<std::int64_t> things;
    for (const char* t : {"one", "two", "three"}) {
        things.push_back(NewThing(t));
        Link(things.back(), tag);
        Link(things.back(), keep);
    }
    auto r = Api().Delete("/api/v1/tags/" + S(tag));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM tag WHERE id = $1", {S(tag)}), 0);
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing_tag WHERE tag_id = $1", {S(tag)}), 0);
    for (auto t : things) {
        EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing WHERE id = $1", {S(t)}), 1);
        EXPECT_EQ(Links(t, keep), 1);
    }
    EXPECT_EQ(Api().Get("/api/v1/tags/" + S(tag)).status, 404);
}

TEST_F(TagsApiTest, AFailedTagDeletionKeepsTheTagAndItsLinks) {
    // The database refuses to delete this tag after its links were removed in the same
    // transaction: those removals must not survive.
    Api().Sql(R"(CREATE OR REPLACE FUNCTION test_refuse_locked_tag() RETURNS trigger AS $$
                 BEGIN IF OLD.title = 'locked' THEN RAISE EXCEPTION 'tag % is locked', OLD.id; END IF; RETURN OLD; END
                 $$ LANGUAGE plpgsql)");
    Api().Sql(
        "CREATE OR REPLACE TRIGGER test_refuse_locked_tag BEFORE DELETE ON tag FOR EACH ROW "
        "EXECUTE FUNCTION test_refuse_locked_tag()");
    const auto tag = Api().InsertTag("locked");
    const auto thing = NewThing("safe");
    Link(thing, tag);

    // More attempts than the pool has connections: each failed transaction must give its
    // connection back.
    for (int i = 0; i < 10; ++i) {
        auto r = Api().Delete("/api/v1/tags/" + S(tag));
        ASSERT_EQ(r.status, 500) << r.body;
        EXPECT_NE(Json(r).at("error").as_string().find("tag " + S(tag) + " is locked"), std::string::npos) << r.body;
    }
    EXPECT_EQ(Links(thing, tag), 1);
    EXPECT_EQ(Api().Get("/api/v1/tags/" + S(tag)).status, 200);
    Api().Sql("DROP TRIGGER test_refuse_locked_tag ON tag");
}

}  // namespace
}  // namespace quorvalent::testing
