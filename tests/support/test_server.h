#pragma once
// Runs an application on loopback with its own io_context threads, for integration tests.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "internal/server/listener.h"
#include "internal/server/server.h"
#include "internal/services/db/db.h"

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

// The server as the program runs it: one io_context per worker, each run by its own thread;
// connections are dealt out among the workers, and a database connection of a pool made with
// Executors() moves to the worker of the request that takes it.
class Workers {
public:
    explicit Workers(int n) {
        for (int i = 0; i < n; ++i) contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    }
    ~Workers() { Stop(); }
    boost::asio::io_context& First() { return *contexts_.front(); }
    // For the pool, so that its connections follow the requests to their workers.
    services::db::Workers Executors() const {
        services::db::Workers out;
        for (const auto& c : contexts_) out.push_back(c->get_executor());
        return out;
    }

    // Serves the application on 127.0.0.1 and returns the port.
    int Serve(const server::App& app, server::Limits limits = {}) {
        acceptor_.emplace(First(), boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        server::StartServing(*acceptor_, app, Executors(), limits);
        for (auto& c : contexts_) {
            guards_.push_back(boost::asio::make_work_guard(*c));
            threads_.emplace_back([ctx = c.get()] { ctx->run(); });
        }
        return acceptor_->local_endpoint().port();
    }
    // Before the application and its container go.
    void Stop() {
        for (auto& c : contexts_) c->stop();
        for (auto& t : threads_) t.join();
        threads_.clear();
        guards_.clear();
        acceptor_.reset();
    }

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvalent::testing
