#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace quorvalent::server {

class App;

// What one client may hold of the server. Every wait on a client is bounded, and so are the
// connections and the request bodies held at once, so that slow or endless clients cannot take
// the descriptors or the memory that everyone else needs.
struct Limits {
    std::chrono::milliseconds headTimeout{std::chrono::seconds(60)};  // the whole request head
    std::chrono::milliseconds bodyReadGap{std::chrono::seconds(60)};  // longest pause within a body
    // A body may take its grace and then as long as its bytes need at the floor rate: a slow
    // phone upload passes, a body sent a byte at a time does not hold its connection for ever.
    std::chrono::milliseconds bodyGrace{std::chrono::seconds(10)};
    std::size_t bodyMinRate = 4096;                                     // bytes a second; 0: no floor
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(75)};    // keep-alive with no request
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(60)};   // an answer the client does not take
    std::chrono::milliseconds lingerTime{std::chrono::seconds(2)};      // reading what a refused client still sends
    std::chrono::milliseconds drainIdleGrace{std::chrono::seconds(5)};  // idle keep-alive kept open in a drain
    std::size_t maxConnections = 0;                                     // 0: from the descriptor limit
    // Connections of one client address (IPv6: one /64); a trusted proxy's peer address is not
    // limited, it carries many clients. 0: an eighth of maxConnections, at least 8.
    std::size_t perAddressConnections = 0;
    std::size_t maxBodyBytes = std::size_t{128} << 20;  // declared bodies being read at once
    // The share of them that one client address (as TRUSTED_PROXIES names it) may hold. 0: an
    // eighth of maxBodyBytes, at least one whole body.
    std::size_t perAddressBodyBytes = 0;

    // Connections allowed under the process's descriptor limit, keeping a fifth of it (at least
    // 256) for the database, files and the listening socket.
    static std::size_t ConnectionsForDescriptorLimit();
};

// A server being served: what an orderly stop needs to see.
class Serving {
public:
    virtual ~Serving() = default;
    // Requests whose head has been read and whose answer is not yet written.
    virtual std::size_t InFlight() const = 0;
    // Connections open, idle ones included.
    virtual std::size_t Connections() const = 0;
    // An orderly stop: the connections the kernel has already accepted are taken, then the
    // listening socket closes; every answer from now on carries "Connection: close"; an idle
    // kept-alive connection is closed once it has been idle for drainIdleGrace.
    virtual void Drain() = 0;
};

// Opens the listening socket at `host` (APP_HOST: an address, "[v6]" or a name; empty: every
// IPv4 interface; "::": every interface of both families) and `port` (empty: one the system picks).
Result<boost::asio::ip::tcp::acceptor> Listen(boost::asio::io_context& ioc, const std::string& port,
                                              const std::string& host = "");

// Accepts connections until the acceptor closes; every connection is its own coroutine, on a strand
// of the acceptor's io_context (which any number of threads may run).
std::shared_ptr<Serving> StartServing(boost::asio::ip::tcp::acceptor& acceptor, const App& app, Limits limits = {});

// The same, handing the connections out in turn to `workers`: the executors of io_contexts that
// are each run by one thread. No scheduler queue is then shared between threads, which is what
// limits one io_context run by many threads (they contend for its lock and wake one another).
std::shared_ptr<Serving> StartServing(boost::asio::ip::tcp::acceptor& acceptor, const App& app,
                                      std::vector<boost::asio::any_io_executor> workers, Limits limits = {});

}  // namespace quorvalent::server
