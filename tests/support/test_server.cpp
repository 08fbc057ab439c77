#include "support/test_server.h"

#include <boost/asio/executor_work_guard.hpp>

#include <stdexcept>

#include "internal/server/listener.h"

namespace quorvalent::testing {

TestServer::TestServer(boost::asio::io_context& ioc, const server::App& app, int threads) : ioc_(ioc) {
    auto acc = server::Listen(ioc, "");
    if (!acc) throw std::runtime_error(acc.error().message);
    acceptor_.emplace(std::move(*acc));
    port_ = acceptor_->local_endpoint().port();
    server::StartServing(*acceptor_, app);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

TestServer::~TestServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
}

}  // namespace quorvalent::testing
