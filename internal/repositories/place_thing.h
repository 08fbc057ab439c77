#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

// The link that puts a thing into exactly one place. No transaction helpers of its own.
class placeThingRepository final : public interfaces::PlaceThingRepository {
public:
    explicit placeThingRepository(PoolPtr pool) : db(std::move(pool)) {}
    interfaces::Async<models::PlaceThing> GetByThingID(std::int64_t thingID) const override;
    interfaces::AsyncStatus Add(const models::AddPlaceThingRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus UpdatePlace(const models::UpdatePlaceThingRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteThing(std::int64_t thingID, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteThings(const std::vector<std::int64_t>& thingIDs, db::Tx* tx) const override;

private:
    PoolPtr db;
};

}  // namespace quorvalent::repositories
