#pragma once
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "internal/repositories/common.h"

namespace quorvalent::repositories {

using PoolPtr = std::shared_ptr<db::Pool>;

// BeginTx and CommitTx on the one shared pool, for the repositories that offer them.
template <class Interface>
class WithTx : public Interface {
public:
    explicit WithTx(PoolPtr pool) : db(std::move(pool)) {}
    boost::asio::awaitable<Result<db::TxPtr>> BeginTx(db::IsolationLevel level) const override {
        return repositories::BeginTx(*db, level);
    }
    boost::asio::awaitable<Status> CommitTx(db::Tx* tx) const override { return repositories::CommitTx(tx); }

protected:
    PoolPtr db;
};

}  // namespace quorvalent::repositories
