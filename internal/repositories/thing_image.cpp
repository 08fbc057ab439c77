#include "internal/repositories/thing_image.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

interfaces::Async<models::Image> thingImageRepository::Get(std::int64_t id) const {
    return QueryOne<models::Image>(*db, "SELECT id, image, thing_id, created_at FROM thing_image WHERE id = $1",
                                   {db::Int(id)}, ScanThingImage);
}

interfaces::Async<std::vector<models::Image>> thingImageRepository::GetByPlaceID(std::int64_t placeID) const {
    return QueryList<models::Image>(*db,
                                    QV_PLACE_SUBTREE
                                    "SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM cte, place_thing pt, "
                                    "thing_image ti WHERE pt.place_id = cte.id AND pt.thing_id = ti.thing_id "
                                    "ORDER BY ti.created_at DESC",
                                    {db::Int(placeID)}, ScanThingImage);
}

interfaces::Async<std::vector<models::Image>> thingImageRepository::GetByThingID(std::int64_t thingID) const {
    return QueryList<models::Image>(
        *db, "SELECT id, image, thing_id, created_at FROM thing_image WHERE thing_id = $1 ORDER BY created_at DESC",
        {db::Int(thingID)}, ScanThingImage);
}

interfaces::AsyncStatus thingImageRepository::Add(const models::AddThingImageRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO thing_image (thing_id,image) VALUES ($1,$2)", {db::Int(req.ThingID), db::Text(req.Image)},
                tx);
}

interfaces::AsyncStatus thingImageRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_image WHERE id = $1", {db::Int(id)}, tx);
}

}  // namespace quorvalent::repositories
