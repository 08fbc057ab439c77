/*
 * Declares lookup, creation and update of accounts. The methods take no db::Tx, so a write here
 * can't be made part of a transaction that another repository began. Add expects a password
 * already hashed.
 */
#pragma once
#include "internal/interfaces/repositories.h"
#include "internal/repositories/with_tx.h"

namespace quorvalent::repositories {

// Accounts; every operation runs on the pool, without a transaction.
class userRepository final : public interfaces::UserRepository {
public:
    explicit userRepository(PoolPtr pool) : db(std::move(pool)) {}
    interfaces::Async<models::User> Get(const std::string& username) const override;
    interfaces::Async<models::User> GetByID(std::int64_t id) const override;
    interfaces::Async<std::int64_t> Add(const std::string& username, const std::string& passwordHash) const override;
    interfaces::AsyncStatus Update(const models::UpdateUserRequest& req) const override;

private:
    PoolPtr db;
};

}  // namespace quorvalent::repositories
