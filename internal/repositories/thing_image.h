#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

class thingImageRepository final : public WithTx<interfaces::ThingImageRepository> {
public:
    using WithTx::WithTx;
    interfaces::Async<models::Image> Get(std::int64_t id) const override;
    interfaces::Async<std::vector<models::Image>> GetByPlaceID(std::int64_t placeID) const override;
    interfaces::Async<std::vector<models::Image>> GetByThingID(std::int64_t thingID) const override;
    interfaces::Async<std::vector<models::Image>> GetByThingIDs(
        const std::vector<std::int64_t>& thingIDs) const override;
    interfaces::AsyncStatus Add(const models::AddThingImageRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t id, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteByIDs(const std::vector<std::int64_t>& ids, db::Tx* tx) const override;
};

}  // namespace quorvalent::repositories
