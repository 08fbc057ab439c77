/*
 * Declares the store of reminder dates. Reads go straight to the pool; writes take a db::Tx that
 * has to be begun through another repository, so a reminder can change together with the thing it
 * belongs to.
 */
#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

// The one reminder of a thing, keyed by the thing's id. No transaction helpers of its own.
class thingNotificationRepository final : public interfaces::ThingNotificationRepository {
public:
    explicit thingNotificationRepository(PoolPtr pool) : db(std::move(pool)) {}
    interfaces::Async<models::ThingNotification> Get(std::int64_t thingID) const override;
    interfaces::Async<std::vector<models::ExtThingNotification>> GetExpired() const override;
    interfaces::AsyncStatus Add(const models::AddThingNotificationRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Update(const models::UpdateThingNotificationRequest& req, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t thingID, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs, db::Tx* tx) const override;

private:
    // Shared ownership keeps the pool alive as long as this repository. The methods dereference it
    // without a check, so it must not be null.
    PoolPtr db;
};

}  // namespace quorvalent::repositories
