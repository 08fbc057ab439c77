// What the request functions rely on of the repositories, against the real database.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <set>
#include <tuple>

#include "internal/interfaces/repositories.h"
#include "internal/repositories/common.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

// Each test fills the real database through the Api() fixture helpers, then calls one repository
// through SP() and compares what comes back. Rows are put in with plain SQL or insert helpers, so
// a repository's read is not checked against its own write except where a test is about writing.
class RepositoriesTest : public ApiTest {
protected:
    // Runs a repository call on its own io_context thread pool (the server's) and waits.
    template <class T>
    T Run(boost::asio::awaitable<T> op) {
        // The context lives for one call only. co_spawn merely queues the coroutine; ioc.run()
        // drives it on the calling thread and returns once no work is left. Waiting on the future
        // before run() would block for good, since nothing else drives this context. An exception
        // thrown in the coroutine is kept in the future and comes out of f.get() in the test.
        boost::asio::io_context ioc;
        auto f = boost::asio::co_spawn(ioc, std::move(op), boost::asio::use_future);
        ioc.run();
        return f.get();
    }
    const interfaces::ServiceProvider& SP() { return Api().SP(); }
};

TEST_F(RepositoriesTest, SubtreeReadsCoverEveryLevelAndNothingElse) {
    // One chain four levels deep, Room > Cupboard > Box > Pouch, and a separate top place.
    // Elsewhere gets the same kinds of rows as the chain, so a read that ignores the subtree's
    // limits returns one row too many.
    auto room = Api().InsertPlace("Room");
    auto cupboard = Api().InsertPlace("Cupboard", room);
    auto box = Api().InsertPlace("Box", cupboard);
    auto pouch = Api().InsertPlace("Pouch", box);
    auto other = Api().InsertPlace("Elsewhere");
    std::vector<std::int64_t> things;
    // One thing in each of the five places, so the counts below equal the number of places a read
    // covers.
    for (auto p : {room, cupboard, box, pouch, other}) things.push_back(Api().InsertThing(p, "t" + std::to_string(p)));
    auto tag = Api().InsertTag("red");
    for (auto t : things)
        Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {std::to_string(t), std::to_string(tag)});
    // Only three places get a picture: two in the room's subtree and one outside it. The levels
    // between have none, so the read must not stop at a place without a picture.
    for (auto p : {room, pouch, other})
        Api().Sql("INSERT INTO place_image (place_id, image) VALUES ($1, '/files/p.png')", {std::to_string(p)});
    for (auto t : things)
        Api().Sql("INSERT INTO thing_image (thing_id, image) VALUES ($1, '/files/t.png')", {std::to_string(t)});

    // Four of the five things: the one in Elsewhere stays out.
    auto all = Run(SP().GetThingRepository().GetAllByPlaceID(room));
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->size(), 4u);
    for (const auto& t : *all) EXPECT_NE(t.PlaceID, other);
    // Each thing carries the place that holds it directly.
    bool sawPouch = false;
    // The pouch lies three levels below the room asked for. Finding its id here shows that the
    // recursion reaches the bottom and that PlaceID is not simply the place given as argument.
    for (const auto& t : *all) sawPouch |= t.PlaceID == pouch;
    EXPECT_TRUE(sawPouch);

    // GetByPlaceID stops at the place itself, unlike GetAllByPlaceID: the room directly holds one
    // of the four things.
    auto direct = Run(SP().GetThingRepository().GetByPlaceID(room));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->size(), 1u);

    // This read starts in the middle of the chain, so the room's own link must be missing. All the
    // links carry the same tag, and the answer is not reduced to distinct tags.
    auto tags = Run(SP().GetThingTagRepository().GetByPlaceID(cupboard));
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->size(), 3u);  // one row per link: cupboard, box, pouch

    // Pictures of the places in the subtree only: room and pouch. The things there have pictures
    // too, and an unset ThingID shows that none of those got in.
    auto placeImages = Run(SP().GetPlaceImageRepository().GetByPlaceID(room));
    ASSERT_TRUE(placeImages);
    EXPECT_EQ(placeImages->size(), 2u);
    for (const auto& i : *placeImages) EXPECT_FALSE(i.ThingID);
    // The counterpart for things: four of the five thing pictures, with no place picture among
    // them.
    auto thingImages = Run(SP().GetThingImageRepository().GetByPlaceID(room));
    ASSERT_TRUE(thingImages);
    EXPECT_EQ(thingImages->size(), 4u);
    for (const auto& i : *thingImages) EXPECT_FALSE(i.PlaceID);

    // An unknown place is a successful, empty answer here, not NotFound as in the single-row
    // reads.
    auto none = Run(SP().GetThingRepository().GetAllByPlaceID(999999));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // GetNestedPlaces goes down one level only, so box and pouch, which also lie under the room,
    // are not listed.
    auto nested = Run(SP().GetPlaceRepository().GetNestedPlaces(room));
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->size(), 1u);
    EXPECT_EQ(nested->front().ID, cupboard);
}

// The reads of a subtree used to be one statement each that joined the recursive expression with
// whole tables; they now take the subtree's ids first. On a table of trees, the things and the
// tag rows they answer are those of the former statements, run here beside them.
TEST_F(RepositoriesTest, SubtreeReadsByIdsAnswerWhatTheJoinedStatementsDid) {
    // The recursion starts with the row of place $1 and adds the children of what it has found
    // until a round adds nothing. An unknown id gives no first row and thus an empty result. UNION
    // ALL drops no duplicates, so a cycle in parent_id would never end; the trees built here have
    // none.
    const std::string subtree =
        "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 "
        "UNION ALL SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )";
    // The first four columns are compared below by position, so their order has to stay id, place,
    // title, description.
    const std::string formerThings =
        subtree +
        "SELECT t.id, pt.place_id, t.title, t.description, t.updated_at FROM cte, place_thing pt, thing t "
        "WHERE pt.place_id = cte.id and t.id = pt.thing_id ORDER BY t.updated_at DESC";
    // One row for each link, with the tag's id first and the thing's second. A tag on two things
    // gives two rows.
    const std::string formerTags =
        subtree +
        "SELECT t.id, tt.thing_id FROM cte, place_thing pt, thing_tag tt, tag t WHERE pt.place_id = cte.id "
        "AND tt.thing_id = pt.thing_id AND tt.tag_id = t.id ORDER BY t.updated_at DESC";
    auto S = [](std::int64_t v) { return std::to_string(v); };
    // Moves a thing's time back by the given minutes, so that the order by time is not just the
    // order of insertion and the check for newest first has something to find.
    auto age = [&](std::int64_t thing, int minutes) {
        Api().Sql("UPDATE thing SET updated_at = now() - make_interval(mins => $2::int) WHERE id = $1",
                  {S(thing), S(minutes)});
    };
    std::vector<std::int64_t> tags;
    for (int i = 0; i < 3; ++i) tags.push_back(Api().InsertTag("tag " + S(i)));
    // Writes the link directly in the table; the callers below give no thing the same tag twice.
    auto tagThing = [&](std::int64_t thing, std::int64_t tag) {
        Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2)", {S(thing), S(tag)});
    };

    // Deep: a chain of 40 places with a thing on every fifth level, the times partly equal.
    const auto deep = Api().InsertPlace("deep 0");
    // parent moves down to the place just made, so each place has one child at most. Levels 1 to
    // 39 join level 0, and the things sit on levels 5, 10, 15, 20, 25, 30 and 35: seven in all.
    // Their ages are 2, 1, 0, 2, 1, 0 and 2 minutes, so depth and time do not run in parallel.
    for (std::int64_t parent = deep, level = 1; level < 40; ++level) {
        parent = Api().InsertPlace("deep " + S(level), parent);
        if (level % 5 == 0) age(Api().InsertThing(parent, "deep thing " + S(level), "on level " + S(level)), level % 3);
    }
    // Wide: 150 places side by side, a thing in every third, tagged with one, two or three tags.
    const auto wide = Api().InsertPlace("wide");
    // Only multiples of three go past the continue: slots 0, 3, ... 147, which makes 50 things
    // among 150 places.
    for (int i = 0; i < 150; ++i) {
        const auto child = Api().InsertPlace("slot " + S(i), wide);
        if (i % 3) continue;
        const auto thing = Api().InsertThing(child, "wide thing " + S(i));
        age(thing, i % 7);
        // i is a multiple of three here, so i % 3 is 0 and the bound is i % 2. Slot 6 gets the
        // first tag only, slot 9 gets the first two. With 25 even and 25 odd slots that makes 75
        // links on 50 things.
        for (int k = 0; k <= i % 3 + (i % 2); ++k) tagThing(thing, tags[static_cast<std::size_t>(k)]);
    }
    // Things directly in the top place as well as below it, with tags, and an empty place.
    const auto mixed = Api().InsertPlace("mixed");
    const auto inner = Api().InsertPlace("inner", mixed);
    // Two things in the top place and one below it, all with the same title and tag: only their
    // ids tell the rows apart.
    for (auto where : {mixed, mixed, inner}) tagThing(Api().InsertThing(where, "mixed thing"), tags[0]);
    const auto empty = Api().InsertPlace("empty");
    // Gives the empty place a child, so this subtree has two places and still no things.
    const auto emptyBelow = Api().InsertPlace("empty below", empty);
    (void)emptyBelow;

    // things is the expected number of things in the whole subtree. It is a fixed number beside
    // the comparison of both statements, which would also hold if both came back empty.
    struct Case {
        const char* what;
        std::int64_t place;
        std::size_t things;
    };
    // deep + 20 is taken as the place on level 20, which needs the chain's ids to be consecutive:
    // no other place may be inserted while the chain is built. From there down the things on
    // levels 20, 25, 30 and 35 remain, hence 4. The last id belongs to no place.
    const Case cases[] = {
        {"deep", deep, 7},   {"deep from the middle", deep + 20, 4}, {"wide", wide, 50}, {"mixed", mixed, 3},
        {"empty", empty, 0}, {"no such place", 987654321, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto things = Run(SP().GetThingRepository().GetAllByPlaceID(c.place));
        ASSERT_TRUE(things) << things.error().message;
        EXPECT_EQ(things->size(), c.things);
        // The same rows; the order only by time, since equal times may come in any order.
        std::multiset<std::tuple<std::string, std::string, std::string, std::string>> got, want;
        for (std::size_t i = 0; i < things->size(); ++i) {
            const auto& t = (*things)[i];
            got.emplace(S(t.ID), S(t.PlaceID), t.Title, t.Description);
            // The first row has no predecessor. Equal times pass, since the order among them is
            // open.
            if (i) {
                EXPECT_GE((*things)[i - 1].UpdatedAt.tp, t.UpdatedAt.tp) << "not newest first at " << i;
            }
        }
        // The cells are dereferenced without a check, so none of these four columns may be null in
        // the rows made above.
        for (const auto& row : Api().Sql(formerThings, {S(c.place)})) want.emplace(*row[0], *row[1], *row[2], *row[3]);
        // Multisets keep duplicates, so a thing answered twice fails here even though the set of
        // ids would be the same.
        EXPECT_EQ(got, want);

        auto tagRows = Run(SP().GetThingTagRepository().GetByPlaceID(c.place));
        ASSERT_TRUE(tagRows) << tagRows.error().message;
        // Pairs of tag id and thing id, in the column order of formerTags. Titles are not needed
        // to tell one link from another.
        std::multiset<std::pair<std::string, std::string>> gotTags, wantTags;
        for (const auto& t : *tagRows) gotTags.emplace(S(t.ID), S(t.ThingID));
        for (const auto& row : Api().Sql(formerTags, {S(c.place)})) wantTags.emplace(*row[0], *row[1]);
        EXPECT_EQ(gotTags, wantTags);
        // 75 links against 50 things: this fails if the read gives just one tag row per thing, and
        // it shows that the wide case really has things with several tags.
        if (c.place == wide) {
            EXPECT_GT(gotTags.size(), c.things);  // several tags on one thing
        }
    }
}

TEST_F(RepositoriesTest, PlacesReadInPartsAreTheSamePlacesAsReadAtOnce) {
    auto room = Api().InsertPlace("Room");
    // Ten shelves, the room and the place with id -7 make the twelve that are asked for as a
    // minimum below.
    for (int i = 0; i < 10; ++i) Api().InsertPlace("Shelf " + std::to_string(i), room);
    // Ids below zero are read by a part too.
    Api().Sql("INSERT INTO place (id, title, parent_id) VALUES (-7, 'Below zero', $1)", {std::to_string(room)});
    // Takes the list by value and sorts the copy. The order in which the parts are put together is
    // thus left open; only the content counts.
    const auto byId = [](std::vector<models::Place> v) {
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
        return v;
    };
    auto whole = Run(SP().GetPlaceRepository().GetAll());
    ASSERT_TRUE(whole) << whole.error().message;
    // At least, not exactly: the table may hold other places too. Without this minimum an empty
    // table would pass every comparison below.
    ASSERT_GE(whole->size(), 12u);
    const auto want = byId(*whole);
    // From one part, which is the plain read, up to 20, which is more than the twelve places made
    // here, so the number of parts need not fit the number of rows.
    for (std::size_t parts : {1, 2, 3, 8, 20}) {
        SCOPED_TRACE(parts);
        auto got = Run(SP().GetPlaceRepository().GetAllInParts(parts));
        ASSERT_TRUE(got) << got.error().message;
        const auto sorted = byId(*got);
        // Must stop the test on a difference, since the loop indexes sorted by the length of want.
        // A place read by two parts or by none shows here, or as a shifted id in the loop.
        ASSERT_EQ(sorted.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(sorted[i].ID, want[i].ID);
            EXPECT_EQ(sorted[i].ParentID, want[i].ParentID);
            EXPECT_EQ(sorted[i].Title, want[i].Title);
            EXPECT_EQ(sorted[i].CreatedAt, want[i].CreatedAt);
            EXPECT_EQ(sorted[i].UpdatedAt, want[i].UpdatedAt);
        }
    }
}

// The search's patterns (search_fold(text) LIKE '%...%') are answered from the trigram indexes, and
// what the indexes find is exactly what a scan of the whole table finds, for any letter case, ё
// and Cyrillic too.
TEST_F(RepositoriesTest, SearchIsAnsweredByTheTrigramIndexesAsByAScan) {
    const auto place = Api().InsertPlace("Search shelf");
    // Title and description. The words sought appear in the title alone, in the description alone,
    // in both, inside a longer word and in mixed case, in Latin and Cyrillic letters.
    const std::pair<const char*, const char*> things[] = {
        {"Red LAMP", ""},
        {"Desk", "two lamps on it"},
        {"Lamplight", "Lamp"},
        {"ЯЩИК для инструментов", "Синий"},
        {"ящик", "пустой ЯЩИК"},
        {"Box 12 34", "tools"},
        {"clamp", "a c-clamp"},
        {"Ёлка", "ёлочные игрушки"},
        {"tool", ""},
    };
    for (const auto& [title, description] : things) Api().InsertThing(place, title, description);
    // Puts the text in for every {}, starting each search from the front again, so a text that
    // itself contains {} would never let the loop end. The text goes into the SQL as it is: it
    // must have no quote, and % or _ would act as wildcards.
    auto fill = [](std::string sql, const std::string& text) {
        for (auto at = sql.find("{}"); at != std::string::npos; at = sql.find("{}")) sql.replace(at, 2, text);
        return sql;
    };
    // The OR needs a match in either column, so an answer from indexes alone takes both of them. A
    // thing that matches in title and description is still one row.
    const std::string select =
        "SELECT t.id FROM thing t JOIN place_thing p ON p.thing_id = t.id "
        "WHERE t.title_search LIKE search_fold('%{}%') OR t.description_search LIKE search_fold('%{}%')";
    // The settings go in the same call as the query, so that they hold for the session that runs
    // it. Sorting by id makes two answers comparable as lists.
    auto query = [&](const std::string& settings, const std::string& text) {
        std::vector<std::string> ids;
        for (const auto& row : Api().Sql(settings + fill(select, text) + " ORDER BY t.id")) ids.push_back(*row[0]);
        return ids;
    };
    // In PostgreSQL this does not forbid a sequential scan but makes it look very expensive. On a
    // table this small the planner would otherwise prefer the scan, and since the setting is no
    // guarantee, the plan itself is read below.
    const std::string byIndex = "SET enable_seqscan = off; ";
    // With both ways of using an index made unattractive, the planner is left with reading the
    // whole table, which gives the answer to compare with.
    const std::string byScan = "SET enable_indexscan = off; SET enable_bitmapscan = off; ";
    std::string plan;
    // EXPLAIN answers one row per line of the plan. They are joined because an index name may
    // stand on any of them.
    for (const auto& row : Api().Sql(byIndex + "EXPLAIN " + fill(select, "lamp"))) plan += *row[0] + "\n";
    EXPECT_NE(plan.find("thing_title_search_idx"), std::string::npos) << plan;
    EXPECT_NE(plan.find("thing_description_search_idx"), std::string::npos) << plan;

    // Whole words in both cases, pieces from the middle of a word, a text with digits and a space,
    // and zzz, which occurs nowhere and must give two equal empty lists.
    for (const char* text : {"lamp", "LAMP", "amp", "ящик", "ЯЩИК", "инс", "ёло", "Box 12", "12 3", "too", "zzz"}) {
        SCOPED_TRACE(text);
        const auto indexed = query(byIndex, text);
        EXPECT_EQ(indexed, query(byScan, text));
        auto found = Run(SP().GetThingRepository().Search(text));
        ASSERT_TRUE(found) << found.error().message;
        std::vector<std::string> ids;
        for (const auto& t : *found) ids.push_back(std::to_string(t.ID));
        // Search has an order of its own, so its ids are sorted before the comparison. They are
        // compared as numbers, as the SQL does: as strings, 10 would come before 9.
        std::sort(ids.begin(), ids.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        EXPECT_EQ(ids, indexed);
    }
    // Fixed counts, since the comparisons above would also hold if all three ways missed the same
    // thing. Lamplight and clamp match in both columns and count once.
    EXPECT_EQ(query(byIndex, "lamp").size(), 4u);  // Red LAMP, Desk, Lamplight, clamp
    EXPECT_EQ(query(byIndex, "ящик").size(), 2u);
}

TEST_F(RepositoriesTest, SingleRowReadsReportNoRowByIdentity) {
    auto place = Api().InsertPlace("Lonely");
    // The thing exists, but has no row in place_thing and no reminder. It serves three cases
    // below: the thing, its link and its reminder.
    auto unlinked = Api().SqlInt("INSERT INTO thing (title, description) VALUES ('loose', '') RETURNING id");
    struct Case {
        const char* what;
        Error err;
    };
    // Makes one type of the different results. A read that does find something becomes an error
    // with the text found, which fails the comparison of messages below instead of reading error()
    // from a success.
    auto errorOf = [](auto r) { return r ? Error::Plain("found") : r.error(); };
    // All seven reads run here, while the array is being filled; the loop only judges their
    // errors.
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
        // The text is checked as well as the kind, so a repository that words its own message for
        // a missing row fails here.
        EXPECT_EQ(c.err.message, "sql: no rows in result set") << c.what;
    }
    // The same repository does find a row that exists, and a place at the top comes back with no
    // parent.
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
    // The target shelf exists, so the missing link is the only thing that can go wrong; an unknown
    // place could be refused as a bad reference instead.
    const models::UpdatePlaceThingRequest move{.ThingID = none, .PlaceID = Api().InsertPlace("Shelf")};
    const models::UpdateThingNotificationRequest reminder{.ThingID = none, .NotificationDate = NowUTC()};
    // The updates run one after the other as the array is filled. nullptr stands where the
    // transaction goes: none of them belongs to one.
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
        // Stops here on an update that succeeded, because the next line reads the error.
        ASSERT_FALSE(c.st) << c.what;
        EXPECT_TRUE(c.st.error().Is(Error::Kind::NotFound)) << c.what;
    }
}

TEST_F(RepositoriesTest, UncommittedWritesStayInvisibleAndCommitWithoutTransactionFails) {
    auto& places = SP().GetPlaceRepository();
    // The closure must outlive the coroutine that reads its captures.
    auto addUncommitted = [&]() -> boost::asio::awaitable<Result<std::int64_t>> {
        // tx keeps ownership of the transaction; Add gets only the raw pointer. The transaction
        // therefore has to stay alive until the reads in this coroutine are done.
        auto tx = co_await places.BeginTx(services::db::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        const models::AddPlaceRequest req{"Inside", std::nullopt};
        // The id is known before any commit, which is what lets the read below ask for exactly
        // this row.
        auto id = co_await places.Add(req, tx->get());
        if (!id) co_return id;
        // Reads run on the pool, outside the transaction.
        auto seen = co_await places.Get(*id);
        // Only NotFound is the right answer. A row that is found and any other error both end the
        // coroutine with a failure; the order of the test matters, since error() may be read only
        // when there is no value.
        if (seen || !seen.error().Is(Error::Kind::NotFound)) co_return Fail(Error::Plain("uncommitted row visible"));
        co_return *id;  // dropped without commit: rolled back
    };
    // Despite the variable's name, this is the id of a row that was never committed. Run returns
    // after the coroutine has ended, so tx is already gone when the next read asks for the row.
    auto committed = Run(addUncommitted());
    ASSERT_TRUE(committed) << committed.error().message;
    auto after = Run(places.Get(*committed));
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().Is(Error::Kind::NotFound));

    // No transaction to commit is answered as an error with this text, so a caller that lost its
    // transaction does not take the commit for done.
    auto empty = Run(places.CommitTx(nullptr));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "empty transaction");
}

TEST_F(RepositoriesTest, RefusedRemindersAreConflictsOrBadReferences) {
    auto place = Api().InsertPlace("Shelf");
    auto thing = Api().InsertThing(place, "Milk");
    auto& repo = SP().GetThingNotificationRepository();
    models::AddThingNotificationRequest req{thing, NowUTC()};
    // The first reminder has to succeed, or the conflict below would say nothing about a second
    // one.
    ASSERT_TRUE(Run(repo.Add(req, nullptr)));
    // The very same request again: same thing, same date.
    auto dup = Run(repo.Add(req, nullptr));
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().Is(Error::Kind::Conflict));
    // An id far above the thing just made, so that no such thing exists. The same kind of insert
    // is now refused for its reference, and callers can tell the two apart by kind.
    const models::AddThingNotificationRequest orphan{thing + 100000, NowUTC()};
    auto missing = Run(repo.Add(orphan, nullptr));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(Error::Kind::BadReference));
}

TEST_F(RepositoriesTest, UserUpdateWritesOnlyWhatIsGiven) {
    auto& users = SP().GetUserRepository();
    auto id = Run(users.Add("carol", "hash-1"));
    ASSERT_TRUE(id);
    // The fields are the id, the new name and the new password; an empty optional leaves its
    // column alone. Finding the user as carol afterwards shows that the name was kept.
    ASSERT_TRUE(Run(users.Update({*id, std::nullopt, std::string("hash-2")})));
    auto u = Run(users.Get("carol"));
    ASSERT_TRUE(u);
    // The password comes back exactly as given: the repository stores the string and does no
    // hashing of its own.
    EXPECT_EQ(u->Password, "hash-2");
    // Now the other way round, a new name only. The old name must no longer find anyone.
    ASSERT_TRUE(Run(users.Update({*id, std::string("caroline"), std::nullopt})));
    EXPECT_TRUE(Run(users.Get("caroline")));
    EXPECT_FALSE(Run(users.Get("carol")));
    // The name in use after the update counts, so adding caroline again is a conflict although the
    // row was first added as carol.
    auto dup = Run(users.Add("caroline", "x"));
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().Is(Error::Kind::Conflict));
}

}  // namespace
}  // namespace quorvalent::testing
