#include "internal/repositories/thing.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

#define QV_THING_SELECT                                                                                               \
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p ON " \
    "p.thing_id = t.id"

interfaces::Async<models::Thing> thingRepository::Get(std::int64_t id) const {
    return QueryOne<models::Thing>(*db, QV_THING_SELECT " WHERE id = $1", {db::Int(id)}, ScanThing);
}

// Both sides go through search_fold (db/migrations/0005): letter case in every script and ё
// against е do not count; the folded columns carry the trigram indexes. The text holds no LIKE
// wildcard: the API's search rule keeps "%", "_" and the backslash out.
interfaces::Async<std::vector<models::Thing>> thingRepository::Search(const std::string& text) const {
    std::string pattern = "%" + text + "%";
    return QueryList<models::Thing>(*db,
                                    QV_THING_SELECT
                                    " WHERE t.title_search LIKE search_fold($1) "
                                    "OR t.description_search LIKE search_fold($2) "
                                    "ORDER BY t.updated_at DESC",
                                    {db::Text(pattern), db::Text(pattern)}, ScanThing);
}

// The three matches as a union, each answered by its own index; the newest are picked from the ids
// and times alone, so that only they are joined with their rows, links and first photos.
interfaces::Async<std::vector<models::FoundThing>> thingRepository::SearchWithTags(const std::string& text,
                                                                                   std::int64_t limit) const {
    return QueryList<models::FoundThing>(
        *db,
        "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id, "
        "(SELECT i.image FROM thing_image i WHERE i.thing_id = t.id ORDER BY i.created_at, i.id LIMIT 1) "
        "FROM (SELECT id, updated_at FROM thing WHERE title_search LIKE search_fold($1) "
        "UNION SELECT id, updated_at FROM thing WHERE description_search LIKE search_fold($1) "
        "UNION SELECT t.id, t.updated_at FROM tag g JOIN thing_tag tt ON tt.tag_id = g.id JOIN thing t ON t.id = "
        "tt.thing_id "
        "WHERE g.title_search LIKE search_fold($1) "
        "ORDER BY updated_at DESC, id DESC LIMIT $2) hit "
        "JOIN thing t ON t.id = hit.id JOIN place_thing pt ON pt.thing_id = t.id ORDER BY t.updated_at DESC, t.id DESC",
        {db::Text("%" + text + "%"), db::Int(limit)}, ScanFoundThing);
}

interfaces::Async<std::vector<models::Thing>> thingRepository::GetByPlaceID(std::int64_t placeID) const {
    return QueryList<models::Thing>(*db, QV_THING_SELECT " WHERE p.place_id = $1 ORDER BY t.updated_at DESC",
                                    {db::Int(placeID)}, ScanThing);
}

interfaces::Async<std::vector<models::Thing>> thingRepository::GetAllByPlaceID(std::int64_t placeID) const {
    auto ids = co_await SubtreeIDs(*db, placeID);
    if (!ids) co_return Fail(std::move(ids.error()));
    if (ids->empty()) co_return std::vector<models::Thing>{};
    co_return co_await GetByPlaceIDs(*ids);
}

interfaces::Async<std::vector<models::Thing>> thingRepository::GetByPlaceIDs(
    const std::vector<std::int64_t>& placeIDs) const {
    return QueryList<models::Thing>(*db, QV_THING_SELECT " WHERE p.place_id = ANY($1) ORDER BY t.updated_at DESC",
                                    {db::IntArray(placeIDs)}, ScanThing);
}

interfaces::Async<std::int64_t> thingRepository::Add(const models::AddThingRequest& req, db::Tx* tx) const {
    return InsertReturningId(*db, "INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id",
                             {db::Text(req.Title), db::Text(req.Description)}, tx);
}

interfaces::AsyncStatus thingRepository::Update(const models::UpdateThingRequest& req, db::Tx* tx) const {
    return ExecOne(*db, "UPDATE thing SET title = $1, description = $2, updated_at = $3 WHERE id = $4",
                   {db::Text(req.Title), db::Text(req.Description), db::Text(db::kNow), db::Int(req.ID)}, tx);
}

interfaces::AsyncStatus thingRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing WHERE id = $1", {db::Int(id)}, tx);
}

interfaces::AsyncStatus thingRepository::DeleteByIDs(const std::vector<std::int64_t>& ids, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing WHERE id = ANY($1)", {db::IntArray(ids)}, tx);
}

#undef QV_THING_SELECT

}  // namespace quorvalent::repositories
