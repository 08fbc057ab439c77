// The search rule over the real database: what people type (any script, ё, hyphens, accents,
// punctuation inside words) is taken by both search routes and matched whatever the letter case,
// with ё and е alike; the wide search finds places, and things by their tags, with their first photo.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

namespace json = boost::json;

std::string Str(std::int64_t v) { return std::to_string(v); }

// As the browser's encodeURIComponent: everything but the unreserved characters is escaped.
std::string Encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '\'') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

using Ids = std::vector<std::int64_t>;

Ids IdsOf(const json::value& list) {
    Ids ids;
    for (const auto& v : list.as_array()) ids.push_back(v.at("id").as_int64());
    return ids;
}

class SearchApi : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        if (HasFatalFailure()) return;
        Api().EmptyHousehold();
    }
    // Fixes the order of the things (newest updated_at first) by their age in minutes.
    static void Age(std::int64_t id, int minutes) {
        Api().Sql("UPDATE thing SET updated_at = now() - make_interval(mins => $2) WHERE id = $1",
                  {Str(id), Str(minutes)});
    }
};

TEST_F(SearchApi, WhatPeopleTypeIsTakenAndMatchedOnBothRoutes) {
    const auto room = Api().InsertPlace("Room");
    int age = 0;
    auto thing = [&](const std::string& title, const std::string& description = "") {
        auto id = Api().InsertThing(room, title, description);
        Age(id, ++age);
        return id;
    };
    const auto sausage = thing("Копчёная колбаса");
    const auto tree = thing("ЕЛКА искусственная");
    const auto usb = thing("USB-C cable", "2 m, braided");
    const auto cafe = thing("Café crème cups");
    const auto lighthouse = thing("ΦΆΡΟΣ model");
    const auto lamp = thing("Red LAMP", "lamp, 3.5 mm jack");
    const auto tom = thing("Tom & Jerry DVD", "O’Neil's, 1/2 price #7 + extras");
    struct Case {
        std::string text;
        int status;
        Ids want;
    } cases[] = {
        // ё and е alike, both ways, in any case.
        {"копченая", 200, {sausage}},
        {"КОПЧЁНАЯ", 200, {sausage}},
        {"ёлка", 200, {tree}},
        {"Ёлка", 200, {tree}},
        // Hyphens and other punctuation inside words.
        {"USB-C", 200, {usb}},
        {"usb-c cable", 200, {usb}},
        {"usb c", 200, {}},
        {"2 m, braided", 200, {usb}},
        {"3.5 mm", 200, {lamp}},
        {"Tom & Jerry", 200, {tom}},
        {"o'neil's", 200, {tom}},  // the typographic apostrophe is the same as the plain one
        {"O’NEIL", 200, {tom}},
        {"1/2", 200, {tom}},
        {"#7 + extras", 200, {tom}},
        // Accents stay what they are; the case of accented and Greek letters does not count.
        {"CAFÉ", 200, {cafe}},
        {"cafe", 200, {}},
        {"φάρος", 200, {lighthouse}},  // final sigma against a capital
        {"ΦΆΡ", 200, {lighthouse}},
        // As before: Latin in any case, title or description, newest first.
        {"lamp", 200, {lamp}},
        {"LaMp", 200, {lamp}},
        {"  red lamp ", 200, {lamp}},
        {"Кол", 200, {sausage}},
        // Three characters once the ends are cut, one of them a letter or digit.
        {"ab", 400, {}},
        {"  ab  ", 400, {}},
        {"C#", 400, {}},
        {"a-b", 200, {}},
        {"---", 400, {}},
        {"...", 400, {}},
        // Still refused: LIKE wildcards, controls, other signs, broken escapes or UTF-8.
        {"100%", 400, {}},
        {"l_mp", 400, {}},
        {"lamp\\", 400, {}},
        {"red\tlamp", 400, {}},
        {"<lamp>", 400, {}},
        {"lamp;", 400, {}},
    };
    for (const auto& c : cases) {
        const auto segment = Encode(c.text);
        auto old = Api().Get("/api/v1/things/search/" + segment);
        auto wide = Api().Get("/api/v1/search/" + segment);
        ASSERT_EQ(old.status, c.status) << c.text << " -> " << old.body;
        ASSERT_EQ(wide.status, c.status) << c.text << " -> " << wide.body;
        if (c.status != 200) {
            EXPECT_EQ(old.body, "{}") << c.text;  // the thing search answers as it always did
            EXPECT_FALSE(Json(wide).at("error").as_string().empty()) << c.text;
            continue;
        }
        EXPECT_EQ(IdsOf(Json(old).at("things")), c.want) << c.text;
        EXPECT_EQ(IdsOf(Json(wide).at("things")), c.want) << c.text;
    }
}

TEST_F(SearchApi, RefusalsSayWhy) {
    struct Case {
        const char* segment;
        const char* error;
    } cases[] = {
        {"ab", "the search text needs at least 3 characters besides blanks at its ends"},
        {"%2B%2B%2B", "the search text needs a letter or a digit"},
        {"lamp%25", "the search text may hold letters, digits, blanks and - ' . , / & + # only, not U+0025"},
        {"lamp%0A", "the search text may hold letters, digits, blanks and - ' . , / & + # only, not U+000A"},
        {"lamp%", "the search text has a malformed percent escape"},
        {"lamp%C0%80", "the search text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = Api().Get(std::string("/api/v1/search/") + c.segment);
        ASSERT_EQ(r.status, 400) << c.segment;
        EXPECT_EQ(Json(r).at("error").as_string(), c.error) << c.segment;
    }
}

TEST_F(SearchApi, PlacesByTitleThingsByTagWithTagsAndFirstPhoto) {
    const auto garage = Api().InsertPlace("Garage");
    const auto shelf = Api().InsertPlace("Tool shelf", garage);
    const auto box = Api().InsertPlace("Shoe box", shelf);
    const auto drill = Api().InsertThing(shelf, "Drill");
    const auto saw = Api().InsertThing(box, "Saw", "for the shelf boards");
    const auto glue = Api().InsertThing(box, "Glue");
    Age(drill, 1), Age(saw, 2), Age(glue, 3);
    const auto tools = Api().InsertTag("Электроинструмент");
    const auto shelfTag = Api().InsertTag("Shelf things");
    const auto red = Api().InsertTag("Red");
    for (auto [t, g] : {std::pair{drill, tools}, {drill, red}, {glue, shelfTag}, {saw, red}})
        Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {Str(t), Str(g)});
    // The first photo is the oldest one.
    Api().Sql(
        "INSERT INTO thing_image (thing_id, image, created_at) VALUES ($1, '/files/new.jpg', now()), "
        "($1, '/files/old.jpg', now() - interval '1 day')",
        {Str(saw)});

    auto r = Api().Get("/api/v1/search/shelf");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto v = Json(r);
    EXPECT_EQ(IdsOf(v.at("places")), Ids{shelf});
    // Saw by its description, Glue by its tag "Shelf things"; Drill has neither.
    EXPECT_EQ(IdsOf(v.at("things")), (Ids{saw, glue}));
    const auto& sawJson = v.at("things").as_array()[0].as_object();
    EXPECT_EQ(sawJson.at("place_id").as_int64(), box);
    EXPECT_EQ(sawJson.at("image").as_string(), "/files/old.jpg");
    EXPECT_EQ(sawJson.at("tags").as_array().size(), 1u);
    const auto& glueJson = v.at("things").as_array()[1].as_object();
    EXPECT_TRUE(glueJson.at("image").is_null());
    EXPECT_EQ(glueJson.at("tags").as_array()[0].at("title").as_string(), "Shelf things");

    // A tag in Cyrillic, in another case; the thing's tags come sorted by title.
    r = Api().Get("/api/v1/search/" + Encode("ЭЛЕКТРО"));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto e = Json(r);
    EXPECT_EQ(IdsOf(e.at("places")), Ids{});
    EXPECT_EQ(IdsOf(e.at("things")), Ids{drill});
    std::vector<std::string> tagTitles;
    for (const auto& g : e.at("things").as_array()[0].at("tags").as_array())
        tagTitles.emplace_back(g.at("title").as_string());
    EXPECT_EQ(tagTitles, (std::vector<std::string>{"Red", "Электроинструмент"}));
    EXPECT_TRUE(e.at("things").as_array()[0].at("image").is_null());

    // A thing matching by title, description and tag at once is listed once.
    Api().Sql("UPDATE thing SET title = 'Red saw', description = 'red' WHERE id = $1", {Str(saw)});
    r = Api().Get("/api/v1/search/red");
    EXPECT_EQ(IdsOf(Json(r).at("things")), (Ids{drill, saw}));
}

TEST_F(SearchApi, ABroadTextAnswersAtMostThreeHundredThingsAndAHundredPlaces) {
    const auto room = Api().InsertPlace("Room");
    Api().Sql("INSERT INTO place (title, parent_id) SELECT 'Box ' || g, $1 FROM generate_series(1, 101) g",
              {Str(room)});
    Api().Sql(
        "WITH t AS (INSERT INTO thing (title) SELECT 'Box item ' || g FROM generate_series(1, 301) g RETURNING id) "
        "INSERT INTO place_thing (place_id, thing_id) SELECT $1, id FROM t",
        {Str(room)});
    auto r = Api().Get("/api/v1/search/box");
    ASSERT_EQ(r.status, 200);
    const auto v = Json(r);
    EXPECT_EQ(v.at("places").as_array().size(), 100u);
    EXPECT_EQ(v.at("things").as_array().size(), 300u);
    // The thing search of before still answers every match.
    EXPECT_EQ(Json(Api().Get("/api/v1/things/search/box")).at("things").as_array().size(), 301u);
}

}  // namespace
}  // namespace quorvalent::testing
