#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

// Things are always read with their place link, so a thing without one is never returned.
class thingRepository final : public WithTx<interfaces::ThingRepository> {
public:
    using WithTx::WithTx;
    interfaces::Async<models::Thing> Get(std::int64_t id) const override;
    interfaces::Async<std::vector<models::Thing>> Search(const std::string& text) const override;
    interfaces::Async<std::vector<models::FoundThing>> SearchWithTags(const std::string& text,
                                                                      std::int64_t limit) const override;
    interfaces::Async<std::vector<models::Thing>> GetByPlaceID(std::int64_t placeID) const override;
    interfaces::Async<std::vector<models::Thing>> GetAllByPlaceID(std::int64_t placeID) const override;
    interfaces::Async<std::int64_t> Add(const models::AddThingRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Update(const models::UpdateThingRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t id, db::Tx* tx) const override;
    interfaces::Async<std::vector<models::Thing>> GetByPlaceIDs(
        const std::vector<std::int64_t>& placeIDs) const override;
    interfaces::AsyncStatus DeleteByIDs(const std::vector<std::int64_t>& ids, db::Tx* tx) const override;
};

}  // namespace quorvalent::repositories
