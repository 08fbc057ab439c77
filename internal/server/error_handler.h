#pragma once
#include <boost/asio/awaitable.hpp>

#include "internal/core/error.h"
#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::server {

// The one place that writes error bodies, logs and mails internal errors.
using ErrorHandler = std::function<boost::asio::awaitable<void>(Context&, const Error&)>;

ErrorHandler getErrorHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::server
