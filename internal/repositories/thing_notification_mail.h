/*
 * Declares the steps of one reminder check, which belong in a single transaction: LockCheck first,
 * then GetDue or CountDue, then Record. The lock ends with that transaction, so reading or
 * recording in another one would leave the check unguarded.
 */
#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

// What the reminder mails listed: one row per thing, the reminder date last mailed.
class thingNotificationMailRepository final : public WithTx<interfaces::ThingNotificationMailRepository> {
public:
    using WithTx::WithTx;
    // False means that another transaction holds the lock, which is no error.
    interfaces::Async<bool> LockCheck(db::Tx* tx) const override;
    interfaces::Async<models::DueThingNotifications> GetDue(std::int64_t limit, db::Tx* tx) const override;
    interfaces::Async<std::int64_t> CountDue(db::Tx* tx) const override;
    interfaces::AsyncStatus Record(const std::vector<models::DueThingNotification>& mailed, db::Tx* tx) const override;
    interfaces::AsyncStatus Delete(std::int64_t thingID, db::Tx* tx) const override;
    interfaces::AsyncStatus DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs, db::Tx* tx) const override;
};

}  // namespace quorvalent::repositories
