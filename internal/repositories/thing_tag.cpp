#include "internal/repositories/thing_tag.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

interfaces::AsyncStatus thingTagRepository::Add(const models::AddThingTagRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO thing_tag (thing_id,tag_id) VALUES ($1,$2)",
                   {db::Int(req.ThingID), db::Int(req.TagID)}, tx);
}

interfaces::AsyncStatus thingTagRepository::Delete(const models::DeleteThingTagRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_tag WHERE thing_id = $1 AND tag_id = $2",
                   {db::Int(req.ThingID), db::Int(req.TagID)}, tx);
}

interfaces::AsyncStatus thingTagRepository::DeleteByTagID(std::int64_t tagID, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_tag WHERE tag_id = $1", {db::Int(tagID)}, tx);
}

interfaces::AsyncStatus thingTagRepository::DeleteByThingID(std::int64_t thingID, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_tag WHERE thing_id = $1", {db::Int(thingID)}, tx);
}

interfaces::AsyncStatus thingTagRepository::DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs,
                                                             db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_tag WHERE thing_id = ANY($1)", {db::IntArray(thingIDs)}, tx);
}

interfaces::Async<std::vector<models::ThingTag>> thingTagRepository::GetByPlaceID(std::int64_t placeID) const {
    auto ids = co_await SubtreeIDs(*db, placeID);
    if (!ids) co_return Fail(std::move(ids.error()));
    if (ids->empty()) co_return std::vector<models::ThingTag>{};
    co_return co_await GetByPlaceIDs(*ids);
}

interfaces::Async<std::vector<models::ThingTag>> thingTagRepository::GetByPlaceIDs(
    const std::vector<std::int64_t>& placeIDs) const {
    return QueryList<models::ThingTag>(
        *db,
        "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM place_thing pt "
        "JOIN thing_tag tt ON tt.thing_id = pt.thing_id JOIN tag t ON t.id = tt.tag_id "
        "WHERE pt.place_id = ANY($1) ORDER BY t.updated_at DESC",
        {db::IntArray(placeIDs)}, ScanThingTag);
}

interfaces::Async<std::vector<models::ThingTag>> thingTagRepository::GetByThingIDs(
    const std::vector<std::int64_t>& thingIDs) const {
    return QueryList<models::ThingTag>(
        *db,
        "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM thing_tag tt "
        "JOIN tag t ON t.id = tt.tag_id WHERE tt.thing_id = ANY($1)",
        {db::IntArray(thingIDs)}, ScanThingTag);
}

}  // namespace quorvalent::repositories
