// Time texts, the client's time zone and the random parts of stored names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/time.h"
#include "internal/helpers/location.h"
#include "internal/helpers/random.h"
#include "internal/helpers/stamp.h"
#include "internal/models/models.h"
#include "internal/server/http.h"
#include "internal/server/timezone.h"

namespace qv = quorvalent;
using namespace std::chrono;
using qv::Instant;

namespace {

// The instant whose wall clock at the given offset is the given date and time.
Instant At(int y, unsigned mo, unsigned d, int h, int mi, int s, long us = 0, seconds offset = 0s) {
    const auto wall = sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
    return Instant{wall - offset, offset};
}

// ---------------------------------------------------------------- FormatTime

TEST(FormatTime, PrintsWallClockOfItsOffsetWithoutFractionOrZone) {
    struct Case {
        Instant t;
        const char* want;
    } cases[] = {
        {At(2024, 2, 3, 9, 5, 7), "2024-02-03 09:05:07"},
        // Cut, not rounded.
        {At(2024, 2, 3, 9, 5, 7, 999999), "2024-02-03 09:05:07"},
        {At(2024, 12, 31, 23, 59, 59, 999999), "2024-12-31 23:59:59"},
        // The wall clock of the offset, across midnight in both directions.
        {Instant{At(2024, 7, 1, 23, 30, 0).tp, 2h}, "2024-07-02 01:30:00"},
        {Instant{At(2024, 1, 1, 0, 15, 0).tp, -(5h + 30min)}, "2023-12-31 18:45:00"},
        {At(999, 3, 4, 5, 6, 7), "0999-03-04 05:06:07"},
        {At(1, 1, 1, 0, 0, 0), "0001-01-01 00:00:00"},
        // Half a second before 1970 is still in the last second of 1969.
        {Instant{sys_time<microseconds>(-500000us), 0s}, "1969-12-31 23:59:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::FormatTime(c.t), c.want);
}

// ---------------------------------------------------------------- ParseRFC3339

TEST(ParseRFC3339, AcceptsDateTimeWithZoneAndKeepsTheWrittenOffset) {
    struct Case {
        const char* text;
        Instant want;
    } cases[] = {
        {"2024-02-03T09:05:07Z", At(2024, 2, 3, 9, 5, 7)},
        {"2024-02-03t09:05:07z", At(2024, 2, 3, 9, 5, 7)},
        {"2024-02-03T09:05:07+02:00", At(2024, 2, 3, 9, 5, 7, 0, 2h)},
        {"2024-02-03T09:05:07-05:30", At(2024, 2, 3, 9, 5, 7, 0, -(5h + 30min))},
        {"2024-02-03T00:30:00+02:00", At(2024, 2, 3, 0, 30, 0, 0, 2h)},
        {"2024-02-03T09:05:07-00:00", At(2024, 2, 3, 9, 5, 7)},
        {"2024-02-03T09:05:07.5Z", At(2024, 2, 3, 9, 5, 7, 500000)},
        {"2024-02-03T09:05:07.000001Z", At(2024, 2, 3, 9, 5, 7, 1)},
        // Beyond the microsecond the digits are cut off, not rounded.
        {"2024-02-03T09:05:07.123456789+01:00", At(2024, 2, 3, 9, 5, 7, 123456, 1h)},
        {"2024-02-03T09:05:07.99999999999Z", At(2024, 2, 3, 9, 5, 7, 999999)},
        {"2024-02-29T23:59:59Z", At(2024, 2, 29, 23, 59, 59)},
        {"0001-01-01T00:00:00Z", At(1, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = qv::ParseRFC3339(c.text);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->tp, c.want.tp);
        EXPECT_EQ(got->offset, c.want.offset);
    }
}

TEST(ParseRFC3339, RefusesOtherFormsNamingTheValueAndTheExpectedForm) {
    const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {"tomorrow", R"(parsing time "tomorrow")" + as + R"("tomorrow" as "2006")"},
        {"", R"(parsing time "")" + as + R"("" as "2006")"},
        {"2024-02-03", R"(parsing time "2024-02-03")" + as + R"("" as "T")"},
        {"2024-02-03 09:05:07Z", R"(parsing time "2024-02-03 09:05:07Z")" + as + R"(" 09:05:07Z" as "T")"},
        {"2024-2-03T09:05:07Z", R"(parsing time "2024-2-03T09:05:07Z")" + as + R"("2-03T09:05:07Z" as "01")"},
        {"2024-02-03T9:05:07Z", R"(parsing time "2024-02-03T9:05:07Z")" + as + R"("9:05:07Z" as "15")"},
        {"2024-02-03T09:05", R"(parsing time "2024-02-03T09:05")" + as + R"("" as ":")"},
        {"2024-02-03T09:05:07", R"(parsing time "2024-02-03T09:05:07")" + as + R"("" as "Z07:00")"},
        {"2024-02-03T09:05:07+0200", R"(parsing time "2024-02-03T09:05:07+0200")" + as + R"("+0200" as "Z07:00")"},
        {"2024-02-03T09:05:07.Z", R"(parsing time "2024-02-03T09:05:07.Z")" + as + R"(".Z" as "Z07:00")"},
        {"2024-02-03T09:05:07,5Z", R"(parsing time "2024-02-03T09:05:07,5Z")" + as + R"(",5Z" as "Z07:00")"},
        {"2024-13-03T09:05:07Z", R"(parsing time "2024-13-03T09:05:07Z": month out of range)"},
        {"2024-00-03T09:05:07Z", R"(parsing time "2024-00-03T09:05:07Z": month out of range)"},
        {"2023-02-29T09:05:07Z", R"(parsing time "2023-02-29T09:05:07Z": day out of range)"},
        {"2024-04-31T09:05:07Z", R"(parsing time "2024-04-31T09:05:07Z": day out of range)"},
        {"2024-04-00T09:05:07Z", R"(parsing time "2024-04-00T09:05:07Z": day out of range)"},
        {"2024-02-03T24:00:00Z", R"(parsing time "2024-02-03T24:00:00Z": hour out of range)"},
        {"2024-02-03T09:60:00Z", R"(parsing time "2024-02-03T09:60:00Z": minute out of range)"},
        {"2024-02-03T09:05:60Z", R"(parsing time "2024-02-03T09:05:60Z": second out of range)"},
        {"2024-02-03T09:05:07+24:00",
         R"(parsing time "2024-02-03T09:05:07+24:00": time zone offset hour out of range)"},
        {"2024-02-03T09:05:07Zjunk", R"(parsing time "2024-02-03T09:05:07Zjunk": extra text: "junk")"},
        // Quotes and raw bytes of the client's text do not reach the message unescaped.
        {"\"x\n\xff", R"(parsing time "\"x\x0a\xff")" + as + R"("\"x\x0a\xff" as "2006")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = qv::ParseRFC3339(c.text);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.want);
    }
}

TEST(ParseRFC3339, ParsedTimePrintsAsWritten) {
    auto got = qv::ParseRFC3339("1999-12-31T23:59:59.75-08:00");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(qv::FormatTime(*got), "1999-12-31 23:59:59");
    EXPECT_EQ(qv::FormatTime(Instant{got->tp, 0s}), "2000-01-01 07:59:59");
}

// ---------------------------------------------------------------- timezone middleware

// A request with the given headers, passed through the timezone middleware.
struct Request {
    qv::server::Request req;
    qv::server::Context ctx{req};

    Request(const qv::server::HeaderList& headers, const qv::server::timezone::Config& cfg) {
        req.method = "GET";
        req.target = req.path = "/api/v1/places";
        req.headers = headers;
        qv::server::timezone::Apply(ctx, cfg);
    }
    explicit Request(std::initializer_list<qv::server::HeaderList::value_type> headers)
        : Request(qv::server::HeaderList(headers), {}) {}
    Request(const Request&) = delete;
};

TEST(TimezoneMiddleware, StoresTheHeaderWhenPresent) {
    struct Case {
        const char* name;
        qv::server::HeaderList headers;
        std::string configured;
        std::optional<std::string> want;
    } cases[] = {
        {"absent", {{"Accept", "application/json"}}, "", std::nullopt},
        {"present", {{"Timezone", "Europe/Berlin"}}, "", "Europe/Berlin"},
        {"small letters", {{"timezone", "Asia/Tokyo"}}, "", "Asia/Tokyo"},
        {"empty kept", {{"Timezone", ""}}, "", ""},
        {"value unchecked", {{"Timezone", "../../etc/passwd"}}, "", "../../etc/passwd"},
        {"configured name", {{"Timezone", "Asia/Tokyo"}, {"X-Zone", "Europe/Paris"}}, "X-Zone", "Europe/Paris"},
        {"configured, absent", {{"Timezone", "Asia/Tokyo"}}, "X-Zone", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r(c.headers, {c.configured});
        EXPECT_EQ(r.ctx.timezone, c.want);
        // It never answers.
        EXPECT_EQ(r.ctx.res.status, 200);
        EXPECT_TRUE(r.ctx.res.body.empty());
    }
}

// ---------------------------------------------------------------- ApplyLocation

// The database layer delivers times in a zone of its own; the arguments are UTC.
constexpr seconds kDbOffset = 3h;

Instant FromDb(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return Instant{At(y, mo, d, h, mi, s).tp, kDbOffset};
}

std::vector<qv::models::Place> TwoPlaces() {
    return {
        {1, "Kitchen", std::nullopt, FromDb(2024, 7, 1, 23, 30, 0), FromDb(2024, 7, 2, 8, 0, 0)},
        {2, "Box", 1, FromDb(2024, 1, 15, 22, 0, 0), FromDb(2024, 1, 15, 22, 0, 0)},
    };
}

TEST(ApplyLocation, WithoutHeaderTimesStayAsDelivered) {
    Request r({});
    auto places = TwoPlaces();
    const auto before = places;
    auto& same = qv::helpers::ApplyLocation(r.ctx, places);
    EXPECT_EQ(&same, &places);
    for (std::size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].CreatedAt, before[i].CreatedAt);
        EXPECT_EQ(places[i].UpdatedAt, before[i].UpdatedAt);
    }
}

TEST(ApplyLocation, ShowsTimesInTheNamedZoneAcrossMidnight) {
    Request r({{"timezone", "Europe/Berlin"}});
    auto places = TwoPlaces();
    const auto before = places;
    qv::helpers::ApplyLocation(r.ctx, places);
    // Summer: two hours ahead of UTC, into the next day.
    EXPECT_EQ(qv::FormatTime(places[0].CreatedAt), "2024-07-02 01:30:00");
    EXPECT_EQ(qv::FormatTime(places[0].UpdatedAt), "2024-07-02 10:00:00");
    // Winter: one hour ahead.
    EXPECT_EQ(qv::FormatTime(places[1].CreatedAt), "2024-01-15 23:00:00");
    for (std::size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].CreatedAt.tp, before[i].CreatedAt.tp) << "the instant must not move";
        EXPECT_EQ(places[i].UpdatedAt.tp, before[i].UpdatedAt.tp);
    }
}

TEST(ApplyLocation, TimesOnEitherSideOfDaylightSavingGetTheirOwnOffset) {
    // Berlin moves from +01:00 to +02:00 at 01:00 UTC on 31 March 2024.
    Request r({{"Timezone", "Europe/Berlin"}});
    std::vector<qv::models::Thing> things(2);
    things[0].CreatedAt = things[0].UpdatedAt = Instant{At(2024, 3, 31, 0, 59, 59).tp, 0s};
    things[1].CreatedAt = things[1].UpdatedAt = Instant{At(2024, 3, 31, 1, 0, 0).tp, 0s};
    qv::helpers::ApplyLocation(r.ctx, things);
    EXPECT_EQ(things[0].CreatedAt.offset, 1h);
    EXPECT_EQ(qv::FormatTime(things[0].CreatedAt), "2024-03-31 01:59:59");
    EXPECT_EQ(things[1].CreatedAt.offset, 2h);
    EXPECT_EQ(qv::FormatTime(things[1].CreatedAt), "2024-03-31 03:00:00");
}

TEST(ApplyLocation, EmptyUtcAndLocalMeanUtc) {
    for (const char* name : {"", "UTC", "Local", "Etc/UTC"}) {
        SCOPED_TRACE(name);
        Request r({{"Timezone", name}});
        auto place = TwoPlaces()[0];
        qv::helpers::ApplyLocation(r.ctx, place);
        EXPECT_EQ(place.CreatedAt.offset, 0s);
        EXPECT_EQ(qv::FormatTime(place.CreatedAt), "2024-07-01 23:30:00");
    }
}

TEST(ApplyLocation, NamesThatDoNotResolveLeaveTimesUnchanged) {
    const std::string cases[] = {
        "Mars/Olympus_Mons",
        "europe/berlin",
        "Europe/Berlin ",
        "Europe/Berlin\n",
        // Names that a lookup by file path would turn into a real zone, or a file outside it.
        "Europe/../Europe/Berlin",
        "../zoneinfo/Europe/Berlin",
        "/usr/share/zoneinfo/Europe/Berlin",
        "../../../../etc/passwd",
        "zone.tab",
        std::string(100000, 'A'),
        "Europe/" + std::string(5000, 'x'),
    };
    for (const auto& name : cases) {
        SCOPED_TRACE(name.substr(0, 40));
        Request r({{"Timezone", name}});
        auto places = TwoPlaces();
        const auto before = places;
        qv::helpers::ApplyLocation(r.ctx, places);
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].CreatedAt, before[i].CreatedAt);
            EXPECT_EQ(places[i].UpdatedAt, before[i].UpdatedAt);
        }
    }
}

TEST(ApplyLocation, ConvertsEveryTimeOfEveryKindOfRecord) {
    // India has no daylight saving: every time gets +05:30.
    Request r({{"Timezone", "Asia/Kolkata"}});
    const Instant t1 = FromDb(2024, 2, 3, 17, 0, 0);
    const Instant t2 = FromDb(2024, 2, 4, 0, 0, 0);
    const Instant t3 = FromDb(2025, 5, 31, 23, 0, 0);
    const auto shown = [](const Instant& t) { return qv::FormatTime(t); };

    qv::models::Place place{1, "Attic", std::nullopt, t1, t2};
    qv::helpers::ApplyLocation(r.ctx, place);
    EXPECT_EQ(shown(place.CreatedAt), "2024-02-03 22:30:00");
    EXPECT_EQ(shown(place.UpdatedAt), "2024-02-04 05:30:00");

    qv::models::Thing thing{1, 1, "Lamp", "", t1, t2};
    qv::helpers::ApplyLocation(r.ctx, thing);
    EXPECT_EQ(shown(thing.CreatedAt), "2024-02-03 22:30:00");
    EXPECT_EQ(shown(thing.UpdatedAt), "2024-02-04 05:30:00");

    qv::models::Tag tag{1, "red", "danger", t1, t2};
    std::vector<qv::models::Tag> tags{tag, tag};
    qv::helpers::ApplyLocation(r.ctx, tag);
    qv::helpers::ApplyLocation(r.ctx, tags);
    EXPECT_EQ(shown(tag.CreatedAt), "2024-02-03 22:30:00");
    EXPECT_EQ(shown(tag.UpdatedAt), "2024-02-04 05:30:00");
    for (const auto& t : tags) {
        EXPECT_EQ(shown(t.CreatedAt), "2024-02-03 22:30:00");
        EXPECT_EQ(shown(t.UpdatedAt), "2024-02-04 05:30:00");
    }

    std::vector<qv::models::Thing> things{thing};
    things[0].CreatedAt = t3;
    qv::helpers::ApplyLocation(r.ctx, things);
    EXPECT_EQ(shown(things[0].CreatedAt), "2025-06-01 04:30:00");

    std::vector<qv::models::ThingTag> thingTags(2);
    for (auto& tt : thingTags) {
        tt.ThingID = 1;
        tt.CreatedAt = t1;
        tt.UpdatedAt = t3;
    }
    qv::helpers::ApplyLocation(r.ctx, thingTags);
    for (const auto& tt : thingTags) {
        EXPECT_EQ(shown(tt.CreatedAt), "2024-02-03 22:30:00");
        EXPECT_EQ(shown(tt.UpdatedAt), "2025-06-01 04:30:00");
    }

    std::vector<qv::models::Image> images{{1, 5, std::nullopt, "/files/a.jpg", t1},
                                          {2, std::nullopt, 3, "/files/b.jpg", t3}};
    qv::helpers::ApplyLocation(r.ctx, images);
    EXPECT_EQ(shown(images[0].CreatedAt), "2024-02-03 22:30:00");
    EXPECT_EQ(shown(images[1].CreatedAt), "2025-06-01 04:30:00");

    qv::models::ThingNotification note{7, t3, t1, t2};
    qv::helpers::ApplyLocation(r.ctx, note);
    EXPECT_EQ(shown(note.NotificationDate), "2025-06-01 04:30:00");
    EXPECT_EQ(shown(note.CreatedAt), "2024-02-03 22:30:00");
    EXPECT_EQ(shown(note.UpdatedAt), "2024-02-04 05:30:00");

    std::vector<qv::models::ExtThingNotification> notes{{7, 2, "Lamp", "Attic", t3, t1, t2},
                                                        {8, 2, "Fan", "Attic", t2, t1, t1}};
    qv::helpers::ApplyLocation(r.ctx, notes);
    EXPECT_EQ(shown(notes[0].NotificationDate), "2025-06-01 04:30:00");
    EXPECT_EQ(shown(notes[0].CreatedAt), "2024-02-03 22:30:00");
    EXPECT_EQ(shown(notes[0].UpdatedAt), "2024-02-04 05:30:00");
    EXPECT_EQ(shown(notes[1].NotificationDate), "2024-02-04 05:30:00");
    EXPECT_EQ(shown(notes[1].UpdatedAt), "2024-02-03 22:30:00");
}

TEST(ApplyLocation, EmptyListsAndOtherKindsStayAsTheyAre) {
    Request r({{"Timezone", "Asia/Kolkata"}});
    std::vector<qv::models::Place> none;
    EXPECT_TRUE(qv::helpers::ApplyLocation(r.ctx, none).empty());

    std::vector<qv::models::User> users(1);
    users[0].CreatedAt = FromDb(2024, 2, 3, 20, 0, 0);
    qv::helpers::ApplyLocation(r.ctx, users);
    EXPECT_EQ(users[0].CreatedAt.offset, kDbOffset);
}

// ---------------------------------------------------------------- stored-name parts

TEST(UploadStamp, PrintsUtcWithDashes) {
    EXPECT_EQ(qv::helpers::UploadStamp(At(2024, 1, 2, 0, 0, 1)), "2024-01-02-00-00-01");
    EXPECT_EQ(qv::helpers::UploadStamp(At(2024, 12, 31, 23, 59, 59, 999999)), "2024-12-31-23-59-59");
    // The zone an instant is shown in does not matter: the stamp is UTC.
    EXPECT_EQ(qv::helpers::UploadStamp(At(2024, 1, 2, 2, 0, 1, 0, 2h)), "2024-01-02-00-00-01");
    EXPECT_EQ(qv::helpers::UploadStamp().size(), 19u);
}

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

TEST(GenerateRandomString, GivesTheCountOfCharactersFromTheAlphabet) {
    for (std::size_t n : {0u, 1u, 10u, 1000u}) {
        const std::string s = qv::helpers::GenerateRandomString(n);
        EXPECT_EQ(s.size(), n);
        EXPECT_EQ(s.find_first_not_of(kAlphabet), std::string::npos) << s;
    }
}

TEST(GenerateRandomString, DrawsEveryCharacterAboutEquallyOften) {
    std::array<int, 256> count{};
    constexpr int kDraws = 62 * 10000;
    for (char c : qv::helpers::GenerateRandomString(kDraws)) ++count[static_cast<unsigned char>(c)];
    for (char c : kAlphabet) {
        // Expected 10000 with a standard deviation near 100.
        EXPECT_GT(count[static_cast<unsigned char>(c)], 9000) << c;
        EXPECT_LT(count[static_cast<unsigned char>(c)], 11000) << c;
    }
}

TEST(GenerateRandomString, NeverRepeatsInATightLoopOrAcrossThreads) {
    constexpr int kThreads = 8, kPerThread = 20000;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            drawn[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(qv::helpers::GenerateRandomString(10));
        });
    for (auto& th : threads) th.join();

    std::set<std::string> all;
    for (const auto& list : drawn) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
