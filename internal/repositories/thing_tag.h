#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

class thingTagRepository final : public WithTx<interfaces::ThingTagRepository> {
public:
    using WithTx::WithTx;
    interfaces::AsyncStatus Add(const models::AddThingTagRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(const models::DeleteThingTagRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteByTagID(std::int64_t tagID, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteByThingID(std::int64_t thingID, db::Tx* tx) const override;
    interfaces::Async<std::vector<models::ThingTag>> GetByPlaceID(std::int64_t placeID) const override;
    interfaces::Async<std::vector<models::ThingTag>> GetByThingIDs(
        const std::vector<std::int64_t>& thingIDs) const override;
    interfaces::Async<std::vector<models::ThingTag>> GetByPlaceIDs(
        const std::vector<std::int64_t>& placeIDs) const override;
    interfaces::AsyncStatus DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs, db::Tx* tx) const override;
};

}  // namespace quorvalent::repositories
