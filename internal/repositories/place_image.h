#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

class placeImageRepository final : public WithTx<interfaces::PlaceImageRepository> {
public:
    using WithTx::WithTx;
    interfaces::Async<models::Image> Get(std::int64_t id) const override;
    interfaces::Async<std::vector<models::Image>> GetByPlaceID(std::int64_t placeID) const override;
    interfaces::AsyncStatus Add(const models::AddPlaceImageRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t id, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteByIDs(const std::vector<std::int64_t>& ids, db::Tx* tx) const override;
};

}  // namespace quorvalent::repositories
