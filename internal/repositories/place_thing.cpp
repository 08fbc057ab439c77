#include "internal/repositories/place_thing.h"

#include "internal/repositories/scan.h"

namespace quorvalent::repositories {

interfaces::Async<models::PlaceThing> placeThingRepository::GetByThingID(std::int64_t thingID) const {
    return QueryOne<models::PlaceThing>(*db,
                                        "SELECT place_id, thing_id, created_at FROM place_thing WHERE thing_id = $1",
                                        {db::Int(thingID)}, ScanPlaceThing);
}

interfaces::AsyncStatus placeThingRepository::Add(const models::AddPlaceThingRequest& req, db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)",
                   {db::Int(req.PlaceID), db::Int(req.ThingID)}, tx);
}

interfaces::AsyncStatus placeThingRepository::UpdatePlace(const models::UpdatePlaceThingRequest& req,
                                                          db::Tx* tx) const {
    return ExecOne(*db, "UPDATE place_thing SET place_id = $1, updated_at = $2 WHERE thing_id = $3",
                   {db::Int(req.PlaceID), db::Text(db::kNow), db::Int(req.ThingID)}, tx);
}

interfaces::AsyncStatus placeThingRepository::DeleteThings(const std::vector<std::int64_t>& thingIDs,
                                                           db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM place_thing WHERE thing_id = ANY($1)", {db::IntArray(thingIDs)}, tx);
}

interfaces::AsyncStatus placeThingRepository::DeleteThing(std::int64_t thingID, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM place_thing WHERE thing_id = $1", {db::Int(thingID)}, tx);
}

}  // namespace quorvalent::repositories
