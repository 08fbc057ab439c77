#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace quorvalent::server {

class App;

// Opens the IPv4 listening socket at ":" + port (empty: a port the system picks).
Result<boost::asio::ip::tcp::acceptor> Listen(boost::asio::io_context& ioc, const std::string& port);

// Accepts connections until the acceptor closes; every connection is its own coroutine, on a strand
// of the acceptor's io_context (which any number of threads may run).
void StartServing(boost::asio::ip::tcp::acceptor& acceptor, const App& app);

// The same, handing the connections out in turn to `workers`: the executors of io_contexts that
// are each run by one thread. No scheduler queue is then shared between threads, which is what
// limits one io_context run by many threads (they contend for its lock and wake one another).
void StartServing(boost::asio::ip::tcp::acceptor& acceptor, const App& app,
                  std::vector<boost::asio::any_io_executor> workers);

}  // namespace quorvalent::server
