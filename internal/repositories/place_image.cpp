#include "internal/repositories/place_image.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

interfaces::Async<models::Image> placeImageRepository::Get(std::int64_t id) const {
    return QueryOne<models::Image>(*db, "SELECT id, image, place_id, created_at FROM place_image WHERE id = $1",
                                   {db::Int(id)}, ScanPlaceImage);
}

interfaces::Async<std::vector<models::Image>> placeImageRepository::GetByPlaceID(std::int64_t placeID) const {
    auto ids = co_await SubtreeIDs(*db, placeID);
    if (!ids) co_return Fail(std::move(ids.error()));
    if (ids->empty()) co_return std::vector<models::Image>{};
    co_return co_await QueryList<models::Image>(
        *db,
        "SELECT id, image, place_id, created_at FROM place_image WHERE place_id = ANY($1) ORDER BY created_at DESC",
        db::Args(db::IntArray(*ids)), ScanPlaceImage);
}

interfaces::AsyncStatus placeImageRepository::Add(const models::AddPlaceImageRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO place_image (place_id,image) VALUES ($1,$2)",
                   {db::Int(req.PlaceID), db::Text(req.Image)}, tx);
}

interfaces::AsyncStatus placeImageRepository::DeleteByIDs(const std::vector<std::int64_t>& ids, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM place_image WHERE id = ANY($1)", {db::IntArray(ids)}, tx);
}

interfaces::AsyncStatus placeImageRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM place_image WHERE id = $1", {db::Int(id)}, tx);
}

}  // namespace quorvalent::repositories
