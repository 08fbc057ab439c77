#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

class tagRepository final : public WithTx<interfaces::TagRepository> {
public:
    using WithTx::WithTx;
    interfaces::Async<std::vector<models::Tag>> GetAll() const override;
    interfaces::Async<std::vector<models::Tag>> GetByThingID(std::int64_t thingID) const override;
    interfaces::Async<models::Tag> Get(std::int64_t id) const override;
    interfaces::Async<std::int64_t> Add(const models::AddTagRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Update(const models::UpdateTagRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t id, db::Tx* tx) const override;
};

}  // namespace quorvalent::repositories
