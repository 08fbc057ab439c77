#include "internal/repositories/thing_image.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

interfaces::Async<models::Image> thingImageRepository::Get(std::int64_t id) const {
    return QueryOne<models::Image>(*db, "SELECT id, image, thing_id, created_at FROM thing_image WHERE id = $1",
                                   {db::Int(id)}, ScanThingImage);
}

interfaces::Async<std::vector<models::Image>> thingImageRepository::GetByPlaceID(std::int64_t placeID) const {
    auto ids = co_await SubtreeIDs(*db, placeID);
    if (!ids) co_return Fail(std::move(ids.error()));
    if (ids->empty()) co_return std::vector<models::Image>{};
    co_return co_await QueryList<models::Image>(
        *db,
        "SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM place_thing pt JOIN thing_image ti "
        "ON ti.thing_id = pt.thing_id WHERE pt.place_id = ANY($1) ORDER BY ti.created_at DESC",
        db::Args(db::IntArray(*ids)), ScanThingImage);
}

interfaces::Async<std::vector<models::Image>> thingImageRepository::GetByThingID(std::int64_t thingID) const {
    return QueryList<models::Image>(
        *db, "SELECT id, image, thing_id, created_at FROM thing_image WHERE thing_id = $1 ORDER BY created_at DESC",
        {db::Int(thingID)}, ScanThingImage);
}

interfaces::AsyncStatus thingImageRepository::Add(const models::AddThingImageRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO thing_image (thing_id,image) VALUES ($1,$2)",
                   {db::Int(req.ThingID), db::Text(req.Image)}, tx);
}

interfaces::AsyncStatus thingImageRepository::DeleteByIDs(const std::vector<std::int64_t>& ids, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_image WHERE id = ANY($1)", {db::IntArray(ids)}, tx);
}

interfaces::Async<std::vector<models::Image>> thingImageRepository::GetByThingIDs(
    const std::vector<std::int64_t>& thingIDs) const {
    return QueryList<models::Image>(
        *db,
        "SELECT id, image, thing_id, created_at FROM thing_image WHERE thing_id = ANY($1) ORDER BY created_at DESC",
        {db::IntArray(thingIDs)}, ScanThingImage);
}

interfaces::AsyncStatus thingImageRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_image WHERE id = $1", {db::Int(id)}, tx);
}

}  // namespace quorvalent::repositories
