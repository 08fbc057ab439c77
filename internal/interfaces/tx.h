#pragma once
// An open transaction as the repositories hand it around: begun through any repository, passed to
// the writes of every repository, committed through any. What runs inside it is the pool's
// business; callers only commit it or drop it (dropping it uncommitted rolls it back).
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "internal/core/error.h"

namespace quorvalent::interfaces {

enum class IsolationLevel { ReadCommitted };

class Tx {
public:
    virtual ~Tx() = default;
    // Fails when the commit fails, and also when an earlier statement had failed: the server then
    // rolls the transaction back instead.
    virtual boost::asio::awaitable<Status> Commit() = 0;
};
using TxPtr = std::unique_ptr<Tx>;

}  // namespace quorvalent::interfaces
