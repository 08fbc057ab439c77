#include "internal/repositories/place_image.h"

#include "internal/repositories/scan.h"
#include "internal/repositories/subtree.h"

namespace quorvalent::repositories {

interfaces::Async<models::Image> placeImageRepository::Get(std::int64_t id) const {
    return QueryOne<models::Image>(*db, "SELECT id, image, place_id, created_at FROM place_image WHERE id = $1",
                                   {db::Int(id)}, ScanPlaceImage);
}

interfaces::Async<std::vector<models::Image>> placeImageRepository::GetByPlaceID(std::int64_t placeID) const {
    return QueryList<models::Image>(*db,
                                    QV_PLACE_SUBTREE
                                    "SELECT pi.id, pi.image, pi.place_id, pi.created_at FROM cte, place_image pi "
                                    "WHERE pi.place_id = cte.id ORDER BY pi.created_at DESC",
                                    {db::Int(placeID)}, ScanPlaceImage);
}

interfaces::AsyncStatus placeImageRepository::Add(const models::AddPlaceImageRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO place_image (place_id,image) VALUES ($1,$2)", {db::Int(req.PlaceID), db::Text(req.Image)},
                tx);
}

interfaces::AsyncStatus placeImageRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM place_image WHERE id = $1", {db::Int(id)}, tx);
}

}  // namespace quorvalent::repositories
