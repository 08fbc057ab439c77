#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

class placeRepository final : public WithTx<interfaces::PlaceRepository> {
public:
    using WithTx::WithTx;
    interfaces::Async<std::vector<models::Place>> GetAll() const override;
    interfaces::Async<std::vector<models::Place>> GetAllInParts(std::size_t parts) const override;
    interfaces::Async<std::string> GetVersion() const override;
    interfaces::Async<std::vector<models::Place>> GetNestedPlaces(std::int64_t parentID) const override;
    interfaces::Async<models::Place> Get(std::int64_t id) const override;
    interfaces::Async<std::vector<models::Place>> Search(const std::string& text, std::int64_t limit) const override;
    interfaces::Async<std::int64_t> Add(const models::AddPlaceRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Update(const models::UpdatePlaceRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t id, db::Tx* tx) const override;
    interfaces::Async<std::vector<std::int64_t>> GetSubtreeIDs(std::int64_t id) const override;
    interfaces::Async<std::vector<models::PlaceCount>> GetThingCounts(std::int64_t id) const override;
    interfaces::Async<std::vector<models::TagCount>> GetTagCounts(
        const std::vector<std::int64_t>& placeIDs) const override;
    interfaces::Async<std::vector<models::PlaceCount>> GetAllThingCounts() const override;
    interfaces::Async<std::vector<models::TagCount>> GetAllTagCounts() const override;
};

}  // namespace quorvalent::repositories
