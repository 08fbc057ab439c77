// What the request functions rely on of the repositories, against the real database.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/interfaces/repositories.h"
#include "internal/repositories/common.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

class RepositoriesTest : public ApiTest {
protected:
    // Runs a repository call on its own io_context thread pool (the server's) and waits.
    template <class T>
    T Run(boost::asio::awaitable<T> op) {
        boost::asio::io_context ioc;
        auto f = boost::asio::co_spawn(ioc, std::move(op), boost::asio::use_future);
        ioc.run();
        return f.get();
    }
    const interfaces::ServiceProvider& SP() { return Api().SP(); }
};

TEST_F(RepositoriesTest, SubtreeReadsCoverEveryLevelAndNothingElse) {
    auto room = Api().InsertPlace("Room");
    auto cupboard = Api().InsertPlace("Cupboard", room);
    auto box = Api().InsertPlace("Box", cupboard);
    auto pouch = Api().InsertPlace("Pouch", box);
    auto other = Api().InsertPlace("Elsewhere");
    std::vector<std::int64_t> things;
    for (auto p : {room, cupboard, box, pouch, other}) things.push_back(Api().InsertThing(p, "t" + std::to_string(p)));
    auto tag = Api().InsertTag("red");
    for (auto t : things) Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {std::to_string(t), std::to_string(tag)});
    for (auto p : {room, pouch, other})
        Api().Sql("INSERT INTO place_image (place_id, image) VALUES ($1, '/files/p.png')", {std::to_string(p)});
    for (auto t : things) Api().Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, '/files/t.png')", {std::to_string(t)});

    auto all = Run(SP().GetThingRepository().GetAllByPlaceID(room));
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->size(), 4u);
    for (const auto& t : *all) EXPECT_NE(t.PlaceID, other);
    // Each thing carries the place that holds it directly.
    bool sawPouch = false;
    for (const auto& t : *all) sawPouch |= t.PlaceID == pouch;
    EXPECT_TRUE(sawPouch);

    auto direct = Run(SP().GetThingRepository().GetByPlaceID(room));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->size(), 1u);

    auto tags = Run(SP().GetThingTagRepository().GetByPlaceID(cupboard));
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->size(), 3u);  // one row per link: cupboard, box, pouch

    auto placeImages = Run(SP().GetPlaceImageRepository().GetByPlaceID(room));
    ASSERT_TRUE(placeImages);
    EXPECT_EQ(placeImages->size(), 2u);
    for (const auto& i : *placeImages) EXPECT_FALSE(i.ThingID);
    auto thingImages = Run(SP().GetThingImageRepository().GetByPlaceID(room));
    ASSERT_TRUE(thingImages);
    EXPECT_EQ(thingImages->size(), 4u);
    for (const auto& i : *thingImages) EXPECT_FALSE(i.PlaceID);

    auto none = Run(SP().GetThingRepository().GetAllByPlaceID(999999));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto nested = Run(SP().GetPlaceRepository().GetNestedPlaces(room));
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->size(), 1u);
    EXPECT_EQ(nested->front().ID, cupboard);
}

TEST_F(RepositoriesTest, SingleRowReadsReportNoRowByIdentity) {
    auto place = Api().InsertPlace("Lonely");
    auto unlinked = Api().SqlInt("INSERT INTO thing (title, description) VALUES ('loose', '') RETURNING id");
    struct Case { const char* what; Error err; };
    auto errorOf = [](auto r) { return r ? Error::Plain("found") : r.error(); };
    const Case cases[] = {
        {"place", errorOf(Run(SP().GetPlaceRepository().Get(place + 1000)))},
        {"thing without a link", errorOf(Run(SP().GetThingRepository().Get(unlinked)))},
        {"tag", errorOf(Run(SP().GetTagRepository().Get(987654)))},
        {"place image", errorOf(Run(SP().GetPlaceImageRepository().Get(987654)))},
        {"reminder", errorOf(Run(SP().GetThingNotificationRepository().Get(unlinked)))},
        {"user", errorOf(Run(SP().GetUserRepository().Get("nobody")))},
        {"link", errorOf(Run(SP().GetPlaceThingRepository().GetByThingID(unlinked)))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.err.Is(Error::Kind::NotFound)) << c.what;
        EXPECT_EQ(c.err.message, "sql: no rows in result set") << c.what;
    }
    auto p = Run(SP().GetPlaceRepository().Get(place));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Title, "Lonely");
    EXPECT_FALSE(p->ParentID);
}

// An update whose key names no row changed nothing: that is NotFound, not a silent success.
TEST_F(RepositoriesTest, UpdatesOfAMissingRowAreNotFound) {
    const std::int64_t none = 987654;
    const models::UpdatePlaceRequest place{.ID = none, .Title = "x", .ParentID = std::nullopt};
    const models::UpdateThingRequest thing{.ID = none, .Title = "x", .Description = ""};
    const models::UpdateTagRequest tag{.ID = none, .Title = "x", .Style = "red"};
    const models::UpdatePlaceThingRequest move{.ThingID = none, .PlaceID = Api().InsertPlace("Shelf")};
    const models::UpdateThingNotificationRequest reminder{.ThingID = none, .NotificationDate = NowUTC()};
    const struct {
        const char* what;
        Status st;
    } cases[] = {
        {"place", Run(SP().GetPlaceRepository().Update(place, nullptr))},
        {"thing", Run(SP().GetThingRepository().Update(thing, nullptr))},
        {"tag", Run(SP().GetTagRepository().Update(tag, nullptr))},
        {"link", Run(SP().GetPlaceThingRepository().UpdatePlace(move, nullptr))},
        {"reminder", Run(SP().GetThingNotificationRepository().Update(reminder, nullptr))},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.st) << c.what;
        EXPECT_TRUE(c.st.error().Is(Error::Kind::NotFound)) << c.what;
    }
}

TEST_F(RepositoriesTest, UncommittedWritesStayInvisibleAndCommitWithoutTransactionFails) {
    auto& places = SP().GetPlaceRepository();
    // The closure must outlive the coroutine that reads its captures.
    auto addUncommitted = [&]() -> boost::asio::awaitable<Result<std::int64_t>> {
        auto tx = co_await places.BeginTx(services::db::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        const models::AddPlaceRequest req{"Inside", std::nullopt};
        auto id = co_await places.Add(req, tx->get());
        if (!id) co_return id;
        // Reads run on the pool, outside the transaction.
        auto seen = co_await places.Get(*id);
        if (seen || !seen.error().Is(Error::Kind::NotFound)) co_return Fail(Error::Plain("uncommitted row visible"));
        co_return *id;  // dropped without commit: rolled back
    };
    auto committed = Run(addUncommitted());
    ASSERT_TRUE(committed) << committed.error().message;
    auto after = Run(places.Get(*committed));
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().Is(Error::Kind::NotFound));

    auto empty = Run(places.CommitTx(nullptr));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "empty transaction");
}

TEST_F(RepositoriesTest, RefusedRemindersAreConflictsOrBadReferences) {
    auto place = Api().InsertPlace("Shelf");
    auto thing = Api().InsertThing(place, "Milk");
    auto& repo = SP().GetThingNotificationRepository();
    models::AddThingNotificationRequest req{thing, NowUTC()};
    ASSERT_TRUE(Run(repo.Add(req, nullptr)));
    auto dup = Run(repo.Add(req, nullptr));
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().Is(Error::Kind::Conflict));
    const models::AddThingNotificationRequest orphan{thing + 100000, NowUTC()};
    auto missing = Run(repo.Add(orphan, nullptr));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(Error::Kind::BadReference));
}

TEST_F(RepositoriesTest, UserUpdateWritesOnlyWhatIsGiven) {
    auto& users = SP().GetUserRepository();
    auto id = Run(users.Add("carol", "hash-1"));
    ASSERT_TRUE(id);
    ASSERT_TRUE(Run(users.Update({*id, std::nullopt, std::string("hash-2")})));
    auto u = Run(users.Get("carol"));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Password, "hash-2");
    ASSERT_TRUE(Run(users.Update({*id, std::string("caroline"), std::nullopt})));
    EXPECT_TRUE(Run(users.Get("caroline")));
    EXPECT_FALSE(Run(users.Get("carol")));
    auto dup = Run(users.Add("caroline", "x"));
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().Is(Error::Kind::Conflict));
}

}  // namespace
}  // namespace quorvalent::testing
