#include "internal/repositories/place.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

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

// Every place from the top-level ones down, each parent before its children; the links are
// counted once over the whole table rather than once per place.
interfaces::Async<std::vector<models::PlaceCount>> placeRepository::GetAllThingCounts() const {
    return QueryList<models::PlaceCount>(
        *db,
        "WITH RECURSIVE cte (id, parent_id, depth) AS (SELECT id, parent_id, 0 FROM place WHERE parent_id IS NULL "
        "UNION ALL SELECT c.id, c.parent_id, cte.depth + 1 FROM cte, LATERAL (SELECT p.id, p.parent_id "
        "FROM place p WHERE p.parent_id = cte.id OFFSET 0) c )"
        "SELECT cte.id, cte.parent_id, coalesce(n.things, 0) FROM cte LEFT JOIN "
        "(SELECT place_id, count(*) AS things FROM place_thing GROUP BY place_id) n ON n.place_id = cte.id "
        "ORDER BY cte.depth, cte.id",
        {}, [](const db::Rows& rows, int r, models::PlaceCount& c) {
            return ScanRow(rows, r, c.PlaceID, c.ParentID, c.Things);
        });
}

interfaces::Async<std::vector<models::TagCount>> placeRepository::GetAllTagCounts() const {
    return QueryList<models::TagCount>(
        *db,
        "SELECT tt.tag_id, count(*) FROM place_thing pt JOIN thing_tag tt ON tt.thing_id = pt.thing_id "
        "GROUP BY tt.tag_id ORDER BY tt.tag_id",
        {}, [](const db::Rows& rows, int r, models::TagCount& c) { return ScanRow(rows, r, c.TagID, c.Things); });
}

}  // namespace quorvalent::repositories
