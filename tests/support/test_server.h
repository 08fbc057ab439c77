#pragma once
// Runs an application on loopback with its own io_context threads, for integration tests.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "internal/server/server.h"

namespace quorvalent::testing {

class TestServer {
public:
    TestServer(boost::asio::io_context& ioc, const server::App& app, int threads = 2);
    ~TestServer();
    int Port() const { return port_; }

private:
    boost::asio::io_context& ioc_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::vector<std::thread> threads_;
    int port_ = 0;
};

}  // namespace quorvalent::testing
