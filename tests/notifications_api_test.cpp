// The thing reminder routes over real HTTP against a real database.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/time.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

namespace json = boost::json;

std::string S(std::int64_t v) { return std::to_string(v); }

class NotificationsApiTest : public ApiTest {
protected:
    std::int64_t NewThing(const std::string& title, std::optional<std::int64_t> place = std::nullopt) const {
        return Api().InsertThing(place ? *place : Api().InsertPlace("shelf"), title);
    }
    // A reminder stored directly; `when` is an SQL expression of type timestamptz.
    void Remind(std::int64_t thingID, const std::string& when) const {
        Api().Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES ($1, " + when + ")",
                  {S(thingID)});
    }
    std::int64_t Reminders(std::int64_t thingID) const {
        return Api().SqlInt("SELECT count(*) FROM thing_notification WHERE thing_id = $1", {S(thingID)});
    }
    // A column of the thing's reminder as the answers print it in `zone`.
    std::string Shown(std::int64_t thingID, const std::string& column, const std::string& zone = "UTC") const {
        auto rows = Api().Sql("SELECT to_char(" + column +
                                  " AT TIME ZONE $2, 'YYYY-MM-DD HH24:MI:SS') "
                                  "FROM thing_notification WHERE thing_id = $1",
                              {S(thingID), zone});
        if (rows.empty() || !rows[0][0]) return "(no reminder)";
        return *rows[0][0];
    }
    std::int64_t MissingThing() const { return Api().SqlInt("SELECT coalesce(max(id), 0) + 1000 FROM thing"); }
    static std::string AddBody(std::int64_t thingID, const std::string& date) {
        return R"({"thing_id":)" + S(thingID) + R"(,"notification_date":")" + date + R"("})";
    }
};

TEST_F(NotificationsApiTest, AddKeepsTheInstantAndShowsItInTheRequestedZone) {
    const auto thing = NewThing("passport");
    // 01:30 three hours east of UTC is 22:30 UTC the day before, and 18:30 in New York (summer time).
    auto r = Api().Call("POST", "/api/v1/things/notifications", AddBody(thing, "2031-07-10T01:30:00+03:00"),
                        {"Timezone: America/New_York"});
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json(r).as_object();
    EXPECT_EQ(body.at("id").as_int64(), thing);
    EXPECT_EQ(body.at("notification_date").as_string(), "2031-07-09 18:30:00");
    EXPECT_EQ(body.at("created_at").as_string(), Shown(thing, "created_at", "America/New_York"));
    EXPECT_EQ(body.at("updated_at").as_string(), Shown(thing, "updated_at", "America/New_York"));
    EXPECT_EQ(r.body.find(R"({"id":)" + S(thing) + R"(,"notification_date":)"), 0u) << r.body;
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing_notification WHERE thing_id = $1 "
                           "AND notification_date = '2031-07-09T22:30:00Z'",
                           {S(thing)}),
              1);

    // Read back in another zone: the same instant, another wall clock.
    auto got = Api().Get("/api/v1/things/notifications/" + S(thing), {"Timezone: Asia/Kolkata"});
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Json(got).at("notification_date").as_string(), "2031-07-10 04:00:00");
    EXPECT_EQ(Json(got).at("id").as_int64(), thing);
}

TEST_F(NotificationsApiTest, RefusedAddsAnswer400AndWriteNothing) {
    const auto taken = NewThing("has a reminder");
    Remind(taken, "'2030-01-01T00:00:00Z'");
    const auto free = NewThing("has none");
    const auto missing = MissingThing();
    const auto parseError = [](const char* text) {
        auto parsed = ParseRFC3339(text);
        EXPECT_FALSE(parsed.has_value()) << text;
        return json::serialize(json::object{{"error", parsed ? "" : parsed.error().message}});
    };
    struct Case {
        const char* what;
        std::string body;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"a second reminder", AddBody(taken, "2031-01-01T00:00:00Z"), "{}"},
        {"a thing that does not exist", AddBody(missing, "2031-01-01T00:00:00Z"), "{}"},
        {"a word for a date", AddBody(free, "tomorrow"), parseError("tomorrow")},
        {"a date without an offset", AddBody(free, "2031-01-01T00:00:00"), parseError("2031-01-01T00:00:00")},
        {"a date without a time", AddBody(free, "2031-01-01"), parseError("2031-01-01")},
        {"no date", R"({"thing_id":)" + S(free) + "}",
         R"([{"field":"AddThingNotificationRequest.NotificationDate","tag":"required","value":""}])"},
        {"thing id 0", R"({"thing_id":0,"notification_date":"2031-01-01T00:00:00Z"})",
         R"([{"field":"AddThingNotificationRequest.ThingID","tag":"required","value":""}])"},
        {"an empty object", "{}",
         R"([{"field":"AddThingNotificationRequest.ThingID","tag":"required","value":""},)"
         R"({"field":"AddThingNotificationRequest.NotificationDate","tag":"required","value":""}])"},
    };
    const auto before = Api().SqlInt("SELECT count(*) FROM thing_notification");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Api().Post("/api/v1/things/notifications", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, c.answer);
    }
    auto broken = Api().Post("/api/v1/things/notifications", "{");
    EXPECT_EQ(broken.status, 400);
    EXPECT_FALSE(Json(broken).at("error").as_string().empty()) << broken.body;

    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing_notification"), before);
    EXPECT_EQ(Shown(taken, "notification_date"), "2030-01-01 00:00:00");
}

TEST_F(NotificationsApiTest, ConcurrentAddsForOneThingStoreOneReminder) {
    const auto thing = NewThing("raced");
    std::vector<int> statuses(2);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back([&, i] {
            statuses[i] =
                Api()
                    .Post("/api/v1/things/notifications", AddBody(thing, "2031-0" + S(i + 1) + "-01T00:00:00Z"))
                    .status;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(std::multiset<int>(statuses.begin(), statuses.end()), (std::multiset<int>{200, 400}));
    EXPECT_EQ(Reminders(thing), 1);
}

TEST_F(NotificationsApiTest, AMissingReminderIs404ToReadAnd400ToChange) {
    const auto thing = NewThing("forgotten");  // exists, but has no reminder
    const auto path = "/api/v1/things/notifications/" + S(thing);
    struct Case {
        const char* method;
        std::string body;
        int status;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"GET", "", 404, "{}"},
        {"PUT", R"({"notification_date":"2031-01-01T00:00:00Z"})", 400, "{}"},
        // The reminder is looked up before the date is read.
        {"PUT", R"({"notification_date":"soon"})", 400, "{}"},
        // The body is checked before the lookup.
        {"PUT", "{}", 400,
         R"([{"field":"UpdateThingNotificationRequest.NotificationDate","tag":"required","value":""}])"},
        {"DELETE", "", 400, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body);
        auto r = Api().Call(c.method, path, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(Reminders(thing), 0);
    EXPECT_EQ(Api().Get("/api/v1/things/notifications/" + S(MissingThing())).status, 404);
}

TEST_F(NotificationsApiTest, UpdateMovesTheDateAndUpdatedAtOnly) {
    const auto thing = NewThing("insurance");
    Remind(thing, "'2030-03-01T08:00:00Z'");
    Api().Sql(
        "UPDATE thing_notification SET created_at = '2020-01-01T00:00:00Z', updated_at = '2020-01-01T00:00:00Z' "
        "WHERE thing_id = $1",
        {S(thing)});
    const auto path = "/api/v1/things/notifications/" + S(thing);

    auto bad = Api().Put(path, R"({"notification_date":"next spring"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, json::serialize(json::object{{"error", ParseRFC3339("next spring").error().message}}));
    EXPECT_EQ(Shown(thing, "notification_date"), "2030-03-01 08:00:00");
    EXPECT_EQ(Shown(thing, "updated_at"), "2020-01-01 00:00:00");

    auto r = Api().Call("PUT", path, R"({"notification_date":"2032-01-02T05:04:05+02:00"})", {"Timezone: UTC"});
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json(r);
    EXPECT_EQ(body.at("id").as_int64(), thing);
    EXPECT_EQ(body.at("notification_date").as_string(), "2032-01-02 03:04:05");
    EXPECT_EQ(body.at("created_at").as_string(), "2020-01-01 00:00:00");
    EXPECT_EQ(body.at("updated_at").as_string(), Shown(thing, "updated_at"));
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing_notification WHERE thing_id = $1 "
                           "AND updated_at > now() - interval '1 minute'",
                           {S(thing)}),
              1);
    EXPECT_EQ(Reminders(thing), 1);
}

TEST_F(NotificationsApiTest, DeleteRemovesTheReminderOnly) {
    const auto thing = NewThing("milk");
    Remind(thing, "now() + interval '3 days'");
    auto r = Api().Delete("/api/v1/things/notifications/" + S(thing));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(Reminders(thing), 0);
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM thing WHERE id = $1", {S(thing)}), 1);
    auto after = Api().Get("/api/v1/things/notifications/" + S(thing));
    EXPECT_EQ(after.status, 404);
    EXPECT_EQ(after.body, "{}");
}

TEST_F(NotificationsApiTest, ExpiredListHasPastRemindersLatestFirstWithTheirThingAndPlace) {
    Api().Sql("DELETE FROM thing_notification");
    const auto kitchen = Api().InsertPlace("kitchen");
    const auto cupboard = Api().InsertPlace("cupboard", kitchen);
    const auto tomorrow = NewThing("due tomorrow", kitchen);
    const auto lastWeek = NewThing("due last week", kitchen);
    const auto yesterday = NewThing("due yesterday", cupboard);  // nested: its own place is listed
    Remind(tomorrow, "now() + interval '1 day'");
    Remind(lastWeek, "now() - interval '7 days'");
    Remind(yesterday, "now() - interval '1 day'");

    auto r = Api().Get("/api/v1/things/notifications/expired", {"Timezone: Asia/Tokyo"});
    ASSERT_EQ(r.status, 200) << r.body;
    auto list = Json(r).at("notifications").as_array();
    ASSERT_EQ(list.size(), 2u) << r.body;
    struct Want {
        std::int64_t thing, place;
        const char *thingTitle, *placeTitle;
    };
    const Want want[] = {{yesterday, cupboard, "due yesterday", "cupboard"},
                         {lastWeek, kitchen, "due last week", "kitchen"}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(want[i].thingTitle);
        const auto& n = list[i].as_object();
        std::vector<std::string> keys;
        for (const auto& kv : n) keys.emplace_back(kv.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"thing_id", "place_id", "thing_title", "place_title",
                                                  "notification_date", "created_at", "updated_at"}));
        EXPECT_EQ(n.at("thing_id").as_int64(), want[i].thing);
        EXPECT_EQ(n.at("place_id").as_int64(), want[i].place);
        EXPECT_EQ(n.at("thing_title").as_string(), want[i].thingTitle);
        EXPECT_EQ(n.at("place_title").as_string(), want[i].placeTitle);
        EXPECT_EQ(n.at("notification_date").as_string(), Shown(want[i].thing, "notification_date", "Asia/Tokyo"));
        EXPECT_EQ(n.at("created_at").as_string(), Shown(want[i].thing, "created_at", "Asia/Tokyo"));
    }

    // Moved into the future, yesterday's reminder leaves the list.
    auto moved =
        Api().Put("/api/v1/things/notifications/" + S(yesterday), R"({"notification_date":"2099-01-01T00:00:00Z"})");
    ASSERT_EQ(moved.status, 200) << moved.body;
    list = Json(Api().Get("/api/v1/things/notifications/expired")).at("notifications").as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("thing_id").as_int64(), lastWeek);

    Api().Sql("DELETE FROM thing_notification WHERE thing_id = $1", {S(lastWeek)});
    auto none = Api().Get("/api/v1/things/notifications/expired");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, R"({"notifications":[]})");
}

}  // namespace
}  // namespace quorvalent::testing
