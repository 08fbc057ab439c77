#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "internal/core/error.h"

namespace quorvalent::server {

class App;

// Opens the IPv4 listening socket at ":" + port (empty: a port the system picks).
Result<boost::asio::ip::tcp::acceptor> Listen(boost::asio::io_context& ioc, const std::string& port);

// Accepts connections until the acceptor closes; every connection is its own coroutine.
void StartServing(boost::asio::ip::tcp::acceptor& acceptor, const App& app);

}  // namespace quorvalent::server
