#include "internal/repositories/place.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The columns of a place that every read selects, in the order ScanPlace reads them: a field of
// the place is read in these two lines and written in Add and Update below.
#define QV_PLACE_COLUMNS "id, parent_id, title, created_at, updated_at"
Status ScanPlace(const db::Rows& rows, int r, models::Place& p) {
    return ScanRow(rows, r, p.ID, p.ParentID, p.Title, p.CreatedAt, p.UpdatedAt);
}

// A place row refers only to its parent: the foreign key refuses a parent that does not exist, the
// schema's check and trigger one that is the place itself or lies inside it.
Error ParentRefused(Error err) {
    if (err.Is(Error::Kind::BadReference)) err.message = "the parent place does not exist";
    else if (err.Is(Error::Kind::Invalid))
        err.message = "a place cannot be put inside itself or inside a place nested in it";
    return err;
}

}  // namespace

interfaces::Async<std::vector<models::Place>> placeRepository::GetAll() const {
    return QueryList<models::Place>(*db, "SELECT " QV_PLACE_COLUMNS " FROM place", {}, ScanPlace);
}

// PostgreSQL writes out a hundred thousand places as text in tens of milliseconds, most of it per
// row: read in parts (every k-th id) on k connections, it takes about a k-th of that.
interfaces::Async<std::vector<models::Place>> placeRepository::GetAllInParts(std::size_t parts) const {
    if (parts <= 1) co_return co_await GetAll();
    std::vector<db::Statement> reads;
    for (std::size_t i = 0; i < parts; ++i)
        reads.push_back({"SELECT " QV_PLACE_COLUMNS " FROM place WHERE (id % $1 + $1) % $1 = $2",
                         db::Args(db::Int(static_cast<std::int64_t>(parts)), db::Int(static_cast<std::int64_t>(i)))});
    std::vector<std::vector<models::Place>> read(parts);
    Status st = co_await db->QueryInOneSnapshot(std::move(reads), [&read](std::size_t part, const db::Rows& rows) {
        return ScanInto(rows, ScanPlace, read[part]);
    });
    if (!st) co_return Fail(Classified(std::move(st.error())));
    std::vector<models::Place> places = std::move(read[0]);
    places.reserve(places.size() * parts);
    for (std::size_t i = 1; i < parts; ++i) std::move(read[i].begin(), read[i].end(), std::back_inserter(places));
    co_return places;
}

interfaces::Async<std::string> placeRepository::GetVersion() const {
    return QueryOne<std::string>(*db, "SELECT version::text || ' ' || current_setting('TimeZone') FROM place_version",
                                 {}, [](const db::Rows& rows, int r, std::string& v) { return ScanRow(rows, r, v); });
}

interfaces::Async<std::vector<models::Place>> placeRepository::GetNestedPlaces(std::int64_t parentID) const {
    return QueryList<models::Place>(*db, "SELECT " QV_PLACE_COLUMNS " FROM place WHERE parent_id = $1",
                                    {db::Int(parentID)}, ScanPlace);
}

interfaces::Async<models::Place> placeRepository::Get(std::int64_t id) const {
    return QueryOne<models::Place>(*db, "SELECT " QV_PLACE_COLUMNS " FROM place WHERE id = $1", {db::Int(id)},
                                   ScanPlace);
}

interfaces::Async<std::vector<models::Place>> placeRepository::Search(const std::string& text,
                                                                      std::int64_t limit) const {
    // The text holds no LIKE wildcard: the API's search rule keeps "%", "_" and the backslash out.
    return QueryList<models::Place>(*db,
                                    "SELECT " QV_PLACE_COLUMNS
                                    " FROM place "
                                    "WHERE title_search LIKE search_fold($1) ORDER BY title, id LIMIT $2",
                                    {db::Text("%" + text + "%"), db::Int(limit)}, ScanPlace);
}

interfaces::Async<std::int64_t> placeRepository::Add(const models::AddPlaceRequest& req, db::Tx* tx) const {
    auto id = co_await InsertReturningId(*db, "INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id",
                                         db::Args(db::Text(req.Title), db::NullableInt(req.ParentID)), tx);
    if (!id) co_return Fail(ParentRefused(std::move(id.error())));
    co_return *id;
}

interfaces::AsyncStatus placeRepository::Update(const models::UpdatePlaceRequest& req, db::Tx* tx) const {
    auto st = co_await ExecOne(
        *db, "UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4",
        db::Args(db::Text(req.Title), db::NullableInt(req.ParentID), db::Text(db::kNow), db::Int(req.ID)), tx);
    if (!st) co_return Fail(ParentRefused(std::move(st.error())));
    co_return Status{};
}

#undef QV_PLACE_COLUMNS

interfaces::AsyncStatus placeRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM place WHERE id = $1", {db::Int(id)}, tx);
}

interfaces::Async<std::vector<std::int64_t>> placeRepository::GetSubtreeIDs(std::int64_t id) const {
    return SubtreeIDs(*db, id);
}

// Ordered by depth, so that a caller can add each place's count to its parent's in one pass from
// the end.
interfaces::Async<std::vector<models::PlaceCount>> placeRepository::GetThingCounts(std::int64_t id) const {
    return QueryList<models::PlaceCount>(
        *db,
        QV_PLACE_SUBTREE
        "SELECT cte.id, cte.parent_id, (SELECT count(*) FROM place_thing pt WHERE pt.place_id = cte.id) "
        "FROM cte ORDER BY cte.depth, cte.id",
        {db::Int(id)}, [](const db::Rows& rows, int r, models::PlaceCount& c) {
            return ScanRow(rows, r, c.PlaceID, c.ParentID, c.Things);
        });
}

interfaces::Async<std::vector<models::TagCount>> placeRepository::GetTagCounts(
    const std::vector<std::int64_t>& placeIDs) const {
    return QueryList<models::TagCount>(
        *db,
        "SELECT tt.tag_id, count(*) FROM place_thing pt JOIN thing_tag tt ON tt.thing_id = pt.thing_id "
        "WHERE pt.place_id = ANY($1) GROUP BY tt.tag_id ORDER BY tt.tag_id",
        {db::IntArray(placeIDs)},
        [](const db::Rows& rows, int r, models::TagCount& c) { return ScanRow(rows, r, c.TagID, c.Things); });
}

namespace {

// The places that the top level leads to, level by level, each level by id: what ORDER BY depth,
// id over the recursive subtree gave, without an index lookup per place (a hundred thousand of
// them took a quarter of a second). A place that no top-level place leads to (there is none while
// the schema's trigger keeps cycles out) is left out, as the recursion left it.
std::vector<models::PlaceCount> TopDown(std::vector<models::PlaceCount> all, const std::vector<std::int64_t>& links) {
    const std::size_t n = all.size();
    std::unordered_map<std::int64_t, std::size_t> at;  // place id -> position
    at.reserve(n);
    for (std::size_t i = 0; i < n; ++i) at.emplace(all[i].PlaceID, i);
    for (const auto placeID : links)
        if (auto it = at.find(placeID); it != at.end()) ++all[it->second].Things;
    // The children of each place as a range of one array (a counting sort by parent).
    constexpr std::size_t kNone = SIZE_MAX;
    std::vector<std::size_t> parent(n, kNone), first(n + 1, 0), level;
    for (std::size_t i = 0; i < n; ++i) {
        if (!all[i].ParentID) {
            level.push_back(i);
        } else if (auto it = at.find(*all[i].ParentID); it != at.end()) {
            parent[i] = it->second;
            ++first[it->second + 1];
        }
    }
    for (std::size_t i = 1; i <= n; ++i) first[i] += first[i - 1];
    std::vector<std::size_t> children(first[n]), fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        if (parent[i] != kNone) children[fill[parent[i]]++] = i;
    std::vector<models::PlaceCount> out;
    out.reserve(n);
    std::vector<std::size_t> next;
    while (!level.empty()) {
        std::sort(level.begin(), level.end(),
                  [&](std::size_t a, std::size_t b) { return all[a].PlaceID < all[b].PlaceID; });
        next.clear();
        for (const auto i : level) {
            out.push_back(all[i]);
            next.insert(next.end(), children.begin() + static_cast<std::ptrdiff_t>(first[i]),
                        children.begin() + static_cast<std::ptrdiff_t>(first[i + 1]));
        }
        level.swap(next);
    }
    return out;
}

}  // namespace

// Every place from the top-level ones down, each parent before its children. The places and the
// places of the things are read at once, on two connections, and counted and put in order here:
// a join and a count over both tables took PostgreSQL longer than reading them.
interfaces::Async<std::vector<models::PlaceCount>> placeRepository::GetAllThingCounts() const {
    auto [places, links] = co_await (
        QueryList<models::PlaceCount>(*db, "SELECT id, parent_id FROM place", {},
                                      [](const db::Rows& rows, int r, models::PlaceCount& c) {
                                          return ScanRow(rows, r, c.PlaceID, c.ParentID);
                                      }) &&
        QueryList<std::int64_t>(*db, "SELECT place_id FROM place_thing", {},
                                [](const db::Rows& rows, int r, std::int64_t& id) { return ScanRow(rows, r, id); }));
    if (!places) co_return Fail(std::move(places.error()));
    if (!links) co_return Fail(std::move(links.error()));
    co_return TopDown(std::move(*places), *links);
}

interfaces::Async<std::vector<models::TagCount>> placeRepository::GetAllTagCounts() const {
    return QueryList<models::TagCount>(
        *db,
        "SELECT tt.tag_id, count(*) FROM place_thing pt JOIN thing_tag tt ON tt.thing_id = pt.thing_id "
        "GROUP BY tt.tag_id ORDER BY tt.tag_id",
        {}, [](const db::Rows& rows, int r, models::TagCount& c) { return ScanRow(rows, r, c.TagID, c.Things); });
}

}  // namespace quorvalent::repositories
