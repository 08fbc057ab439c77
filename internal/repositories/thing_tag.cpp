#include "internal/repositories/thing_tag.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

interfaces::AsyncStatus thingTagRepository::Add(const models::AddThingTagRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO thing_tag (thing_id,tag_id) VALUES ($1,$2)", {db::Int(req.ThingID), db::Int(req.TagID)},
                tx);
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

interfaces::Async<std::vector<models::ThingTag>> thingTagRepository::GetByPlaceID(std::int64_t placeID) const {
    return QueryList<models::ThingTag>(
        *db,
        QV_PLACE_SUBTREE
        "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM cte, place_thing pt, thing_tag tt, "
        "tag t WHERE pt.place_id = cte.id AND tt.thing_id = pt.thing_id AND tt.tag_id = t.id ORDER BY t.updated_at DESC",
        {db::Int(placeID)}, ScanThingTag);
}

}  // namespace quorvalent::repositories
