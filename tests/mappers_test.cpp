#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "internal/core/json.h"
#include "internal/mappers/image.h"
#include "internal/mappers/place.h"
#include "internal/mappers/tag.h"
#include "internal/mappers/thing.h"
#include "internal/mappers/thing_notification.h"
#include "internal/mappers/user.h"

namespace quorvalent::mappers {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// The arguments are UTC; the offset leaves tp alone and matters only when the time is rendered.
// The extra 250 ms must not show in the output, which stops at whole seconds.
Instant At(int h, int m, int s, int offsetHours = 0) {
    Instant t;
    t.tp = sys_days{std::chrono::year{2024} / 2 / 3} + std::chrono::hours(h) + std::chrono::minutes(m) +
           std::chrono::seconds(s) + 250ms;
    t.offset = std::chrono::hours(offsetHours);
    return t;
}

// Fields assigned by name, so that a new field of a place leaves these tests compiling.
models::Place P(std::int64_t id, std::string title, std::optional<std::int64_t> parent) {
    models::Place p;
    p.ID = id;
    p.Title = std::move(title);
    p.ParentID = parent;
    p.CreatedAt = p.UpdatedAt = At(9, 5, 7);
    return p;
}

TEST(Mappers, PlaceTimesAndNullParent) {
    EXPECT_EQ(
        json::Write(ConvertToPlaceResponseDTO(P(1, "Room", std::nullopt))),
        R"({"id":1,"parent_id":null,"title":"Room","created_at":"2024-02-03 09:05:07","updated_at":"2024-02-03 09:05:07"})");
    auto shifted = P(2, "Box", 1);
    shifted.CreatedAt = At(23, 30, 0, 2);  // wall clock crosses midnight in the record's zone
    auto body = ConvertToPlaceResponseDTO(shifted);
    EXPECT_EQ(body.ParentID, 1);
    EXPECT_EQ(body.CreatedAt, "2024-02-04 01:30:00");
}

TEST(Mappers, PlaceTreeFollowsParentsAndSortsByTitleBytes) {
    // A top level, B in A, C in B, D top level, an orphan (parent 99) and a two-place cycle.
    std::vector<models::Place> all = {P(4, "D", std::nullopt),
                                      P(3, "C", 2),
                                      P(1, "A", std::nullopt),
                                      P(2, "B", 1),
                                      P(5, "o", 99),
                                      P(6, "x", 7),
                                      P(7, "y", 6),
                                      P(8, "b", 1),
                                      P(9, "Ж", 1)};
    const auto tree = json::Write(ConvertToPlaceTreeResponseDTO(all));
    auto place = [](const char* id, const char* parent, const char* title) {
        return std::string(R"({"place":{"id":)") + id + R"(,"parent_id":)" + parent + R"(,"title":")" + title +
               R"(","created_at":"2024-02-03 09:05:07","updated_at":"2024-02-03 09:05:07"},"nested":)";
    };
    EXPECT_EQ(tree, R"({"places":[)" + place("1", "null", "A") + "[" +  // capitals first, Cyrillic last
                        place("2", "1", "B") + "[" + place("3", "2", "C") + "null}]}," + place("8", "1", "b") +
                        "null}," + place("9", "1", "Ж") + "null}]}," + place("4", "null", "D") + "null}]}");
    EXPECT_EQ(json::Write(ConvertToPlaceTreeResponseDTO({})), R"({"places":null})");
    EXPECT_EQ(json::Write(ConvertToPlacesResponseDTO({})), R"({"places":[]})");
    auto list = ConvertToPlacesResponseDTO(all);
    EXPECT_EQ(list.Places.size(), all.size());  // the plain list keeps orphans and cycles
    EXPECT_EQ(list.Places.front().Title, "A");
}

// The tree as a plain recursive reading of its rule: the top-level places, each followed by the
// places whose parent it is, siblings by title bytes and then id, each place written as
// PlaceResponse writes it. The built tree must write the same text for any order of rows.
std::string ReferenceTree(const std::vector<models::Place>& all) {
    std::function<std::string(std::optional<std::int64_t>)> list = [&](std::optional<std::int64_t> parent) {
        std::vector<const models::Place*> kids;
        for (const auto& p : all)
            if (p.ParentID == parent) kids.push_back(&p);
        if (kids.empty()) return std::string("null");
        std::sort(kids.begin(), kids.end(),
                  [](auto* a, auto* b) { return a->Title != b->Title ? a->Title < b->Title : a->ID < b->ID; });
        std::string out = "[";
        for (auto* k : kids) {
            if (out.size() > 1) out += ',';
            out += R"({"place":)" + json::Write(ConvertToPlaceResponseDTO(*k)) + R"(,"nested":)" + list(k->ID) + "}";
        }
        return out + "]";
    };
    return R"({"places":)" + list(std::nullopt) + "}";
}

TEST(Mappers, PlaceTreeWritesWhatTheRuleSaysForEveryShapeAndRowOrder) {
    std::mt19937 random(21);
    auto shuffled = [&](std::vector<models::Place> v) {
        std::shuffle(v.begin(), v.end(), random);
        return v;
    };
    std::vector<models::Place> deep, wide, odd, mixed;
    deep.push_back(P(1, "root", std::nullopt));
    for (int i = 2; i <= 300; ++i) deep.push_back(P(i, i % 2 ? "a" : "b", i - 1));
    wide.push_back(P(1, "hall", std::nullopt));
    for (int i = 2; i <= 600; ++i) wide.push_back(P(i, "shelf " + std::to_string(i % 37), 1));  // many equal titles
    // Titles that need escapes, a time shown in another zone, equal titles at the top level, an
    // orphan and a cycle (left out), ids far apart.
    odd = {P(10, "Box \"<&>\"\n", std::nullopt),
           P(3, "Box \"<&>\"\n", std::nullopt),
           P(7, "\u2028é", 3),
           P(99999999999, "x", 7),
           P(5, "lost", 12345),
           P(6, "loop", 8),
           P(8, "loop", 6)};
    odd[2].CreatedAt = At(23, 30, 0, 2);
    odd[2].UpdatedAt = At(0, 15, 0, -5);
    for (int i = 1; i <= 400; ++i)
        mixed.push_back(P(i, std::string(1, static_cast<char>('a' + i % 5)),
                          i <= 20 ? std::nullopt : std::optional<std::int64_t>(1 + random() % (i - 1))));
    const struct {
        const char* name;
        std::vector<models::Place> places;
    } cases[] = {{"empty", {}},   {"one", {P(1, "only", std::nullopt)}}, {"deep", deep}, {"wide", wide}, {"odd", odd},
                 {"mixed", mixed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = ReferenceTree(c.places);
        EXPECT_EQ(json::Write(ConvertToPlaceTreeResponseDTO(c.places)), expected);
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(json::Write(ConvertToPlaceTreeResponseDTO(shuffled(c.places))), expected) << "round " << round;
    }
}

// Stored data may nest places as deep as anyone likes: building, writing and freeing the tree must
// not recurse on the call stack (a hundred thousand levels overflow it).
TEST(Mappers, PlaceTreeOfAHundredThousandLevels) {
    constexpr int kDepth = 100'000;
    std::vector<models::Place> chain;
    chain.reserve(kDepth);
    chain.push_back(P(1, "root", std::nullopt));
    for (int i = 2; i <= kDepth; ++i) chain.push_back(P(i, "p", i - 1));
    std::string out = json::Write(ConvertToPlaceTreeResponseDTO(std::move(chain)));
    EXPECT_TRUE(out.starts_with(R"({"places":[{"place":{"id":1,)"));
    const std::string deepest =
        R"({"place":{"id":100000,"parent_id":99999,"title":"p","created_at":"2024-02-03 09:05:07","updated_at":"2024-02-03 09:05:07"},"nested":null})";
    const auto at = out.find(deepest);
    ASSERT_NE(at, std::string::npos);
    // Every open list and place closes, and nothing follows but the closing brackets.
    std::string tail;
    for (int i = 0; i < kDepth; ++i) tail += "]}";  // each parent's list and the place itself, then the answer
    EXPECT_EQ(out.substr(at + deepest.size()), tail);
}

TEST(Mappers, ThingsCarryTheirSortedTagsAtOneLevel) {
    auto thing = [](std::int64_t id, std::string t) {
        return models::Thing{id, 3, std::move(t), "", At(1, 2, 3), At(1, 2, 3)};
    };
    auto tag = [](std::int64_t id, std::string title, std::int64_t thing) {
        models::ThingTag t;
        t.ID = id;
        t.Title = std::move(title);
        t.Style = "red";
        t.CreatedAt = t.UpdatedAt = At(4, 5, 6);
        t.ThingID = thing;
        return t;
    };
    auto body = ConvertToThingsExtResponseDTO({thing(2, "second"), thing(1, "first")},
                                              {tag(7, "zeta", 1), tag(8, "alpha", 1), tag(9, "x", 42)});
    EXPECT_EQ(
        json::Write(body),
        R"({"things":[{"id":2,"place_id":3,"title":"second","description":"","created_at":"2024-02-03 01:02:03",)"
        R"("updated_at":"2024-02-03 01:02:03","tags":null},{"id":1,"place_id":3,"title":"first","description":"",)"
        R"("created_at":"2024-02-03 01:02:03","updated_at":"2024-02-03 01:02:03","tags":[{"id":8,"title":"alpha",)"
        R"("style":"red","created_at":"2024-02-03 04:05:06","updated_at":"2024-02-03 04:05:06"},{"id":7,"title":"zeta",)"
        R"("style":"red","created_at":"2024-02-03 04:05:06","updated_at":"2024-02-03 04:05:06"}]}]})");
    EXPECT_EQ(json::Write(ConvertToThingsExtResponseDTO({}, {})), R"({"things":[]})");
}

TEST(Mappers, ImagesAndNotifications) {
    models::Image placeImage{1, std::nullopt, 5, "/files/a.png", At(0, 0, 1)};
    models::Image thingImage{2, 9, std::nullopt, "/files/b.png", At(0, 0, 2)};
    EXPECT_EQ(
        json::Write(ConvertToImagesResponseDTO({placeImage, thingImage})),
        R"({"images":[{"id":1,"image":"/files/a.png","place_id":5,"thing_id":null,"created_at":"2024-02-03 00:00:01"},)"
        R"({"id":2,"image":"/files/b.png","place_id":null,"thing_id":9,"created_at":"2024-02-03 00:00:02"}]})");
    models::ThingNotification n{5, At(12, 0, 0, 3), At(1, 0, 0), At(2, 0, 0)};
    EXPECT_EQ(
        json::Write(ConvertToThingNotificationResponseDTO(n)),
        R"({"id":5,"notification_date":"2024-02-03 15:00:00","created_at":"2024-02-03 01:00:00","updated_at":"2024-02-03 02:00:00"})");

    auto ok = ConvertToAddThingNotificationRequestModel({5, "2024-02-03T12:00:00+03:00"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->ThingID, 5);
    EXPECT_EQ(ok->NotificationDate.tp, sys_days{std::chrono::year{2024} / 2 / 3} + 9h);
    EXPECT_EQ(ok->NotificationDate.offset, 3h);
    for (const char* bad : {"2024-02-03", "2024-02-03 12:00:00Z", "tomorrow"}) {
        auto r = ConvertToUpdateThingNotificationRequestModel(5, {bad});
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().message.find(bad), std::string::npos) << r.error().message;
    }
}

TEST(Mappers, UpdateUserRequestTrimsAndDropsEmptyValues) {
    // "  bob " becomes "bob"; a password of blanks trims to nothing and counts as not given, like
    // nullopt.
    auto r = ConvertToUpdateUserRequestModel(3, std::string("  bob "), std::string("   "));
    EXPECT_EQ(r.ID, 3);
    EXPECT_EQ(r.Username, "bob");
    EXPECT_FALSE(r.Password);
    EXPECT_FALSE(ConvertToUpdateUserRequestModel(3, std::nullopt, std::nullopt).Username);
}

}  // namespace
}  // namespace quorvalent::mappers
