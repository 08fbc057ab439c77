#include "internal/server/listener.h"

#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "internal/core/telemetry.h"
#include "internal/server/framing.h"
#include "internal/server/router.h"
#include "internal/server/server.h"
#include "internal/server/target.h"

namespace quorvalent::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Result<tcp::acceptor> Listen(asio::io_context& ioc, const std::string& port, const std::string& host) {
    const std::string network = host.empty() ? "tcp4" : "tcp";
    const std::int64_t num = port.empty() ? 0 : helpers::ParseInt(port).value_or(-1);
    if (num < 0 || num > 65535)
        return Fail(Error::Plain("failed to listen: listen " + network + ": address " + port + ": invalid port"));
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4::any(), static_cast<unsigned short>(num));
    std::string where = ":" + port;
    if (!host.empty()) {
        // An IPv6 address may come in brackets, as in a URL.
        std::string name = host;
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        auto addr = asio::ip::make_address(name, ec);
        if (ec) {
            // A name: its first address, resolved once at start.
            tcp::resolver resolver(ioc);
            auto found = resolver.resolve(name, "", ec);
            if (ec || found.empty())
                return Fail(Error::Plain("failed to listen: listen tcp " + host + ":" + port + ": APP_HOST " +
                                         (ec ? ec.message() : "has no address")));
            addr = found.begin()->endpoint().address();
        }
        ep = tcp::endpoint(addr, static_cast<unsigned short>(num));
        where = (addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string()) + ":" + port;
    }
    tcp::acceptor acc(ioc);
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    // "::" means every interface of both families, whatever the system's bindv6only says.
    if (!ec && ep.address().is_v6() && ep.address().is_unspecified()) acc.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Fail(Error::Plain("failed to listen: listen " + network + " " + where + ": " + ec.message()));
    return acc;
}

namespace {

// The Date header's text, formatted once a second per thread.
const std::string& HttpDate() {
    thread_local std::time_t shown = -1;
    thread_local std::string text;
    const std::time_t t = std::time(nullptr);
    if (t != shown) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        text = buf;
        shown = t;
    }
    return text;
}

// The status line and the header block of an answer, as one text. The framing headers are the
// connection's to set: Date, then Content-Length of the body, then Connection where the version's
// default does not hold.
std::string ResponseHead(const Response& r, unsigned version, bool keepAlive, std::size_t bodySize) {
    std::string h;
    h.reserve(160 + 64 * r.headers.size());
    h.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    h.append(std::to_string(r.status));
    h.push_back(' ');
    h.append(http::obsolete_reason(static_cast<http::status>(r.status)));
    h.append("\r\n");
    for (const auto& [k, v] : r.headers) {
        if (helpers::IEquals(k, "Date") || helpers::IEquals(k, "Content-Length") || helpers::IEquals(k, "Connection") ||
            helpers::IEquals(k, "Transfer-Encoding"))
            continue;
        h.append(k).append(": ").append(v).append("\r\n");
    }
    h.append("Date: ").append(HttpDate()).append("\r\n");
    // A 304 has no body, and a Content-Length there would claim the size of the file's (RFC 9110).
    if (r.status != 304) h.append("Content-Length: ").append(std::to_string(bodySize)).append("\r\n");
    if (version >= 11 && !keepAlive) h.append("Connection: close\r\n");
    if (version < 11 && keepAlive) h.append("Connection: keep-alive\r\n");
    h.append("\r\n");
    return h;
}

// As much of the answer as the socket takes in each call: asio's default hands the kernel at
// most 64 KiB at a time, four calls for a 200 kB photo where one would do.
std::size_t AllTheSocketTakes(const boost::system::error_code& ec, std::size_t /*written*/) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// Sends the head, then the body straight from its open file: the kernel takes the file's pages
// without a copy into the socket. Should the file have shrunk on disk since it was read, the
// rest comes from the bytes read (`body`), so that the answer is always as long as its head says.
asio::awaitable<boost::system::error_code> SendFromFile(tcp::socket& stream, std::string_view top, const OpenFile& file,
                                                        std::string_view body) {
    boost::system::error_code ec;
    // The socket's reads have made it non-blocking already; asking again would cost a call.
    if (!stream.native_non_blocking()) stream.native_non_blocking(true, ec);
    if (ec) co_return ec;
    const int sock = stream.native_handle();
    const auto waitWritable = [&]() {
        return stream.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
    };
    // MSG_MORE: the head goes out in one segment with the start of the body.
    while (!top.empty()) {
        const auto n = ::send(sock, top.data(), top.size(), MSG_MORE | MSG_NOSIGNAL);
        if (n > 0) {
            top.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto [wec] = co_await waitWritable(); wec) co_return wec;
        } else if (n < 0 && errno != EINTR) {
            co_return boost::system::error_code(errno, boost::system::system_category());
        }
    }
    off_t at = 0;
    while (static_cast<std::size_t>(at) < body.size()) {
        const auto n = ::sendfile(sock, file.fd, &at, body.size() - static_cast<std::size_t>(at));
        if (n == 0) break;  // the file is shorter now
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto [wec] = co_await waitWritable(); wec) co_return wec;
        } else if (n < 0 && errno != EINTR) {
            co_return boost::system::error_code(errno, boost::system::system_category());
        }
    }
    if (static_cast<std::size_t>(at) < body.size()) {
        auto [wec, written] =
            co_await asio::async_write(stream, asio::buffer(body.substr(static_cast<std::size_t>(at))),
                                       AllTheSocketTakes, asio::as_tuple(asio::use_awaitable));
        co_return wec;
    }
    co_return ec;
}

// Writes the answer: the head and the body from their own buffers, in one call, or a large
// cached file's body from its open file.
asio::awaitable<boost::system::error_code> WriteResponse(tcp::socket& stream, const Response& r, unsigned version,
                                                         bool keepAlive, bool head) {
    const std::string_view body = r.Body();
    const std::string top = ResponseHead(r, version, keepAlive, body.size());
    if (!head && r.bodyFile && r.sharedBody && r.bodyFile->bytes == r.sharedBody.get())
        co_return co_await SendFromFile(stream, top, *r.bodyFile, body);
    std::array<asio::const_buffer, 2> parts{asio::buffer(top), asio::buffer(body.data(), body.size())};
    auto [ec, n] = co_await asio::async_write(stream, head ? std::span(parts).first(1) : std::span(parts),
                                              AllTheSocketTakes, asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

struct Conn;

// The connections waiting for a request head (a new one, or a kept-alive one between requests),
// oldest first: when every connection is taken, the oldest of them makes room for a new client,
// so that holding connections open locks nobody out. One shard per worker, so that a request
// takes only its own worker's lock.
class WaitingHeads {
public:
    struct Entry {
        std::weak_ptr<Conn> conn;
        std::uint64_t wait;  // which wait of that connection
        std::chrono::steady_clock::time_point since;
    };
    using Slot = std::list<Entry>::iterator;

    explicit WaitingHeads(std::size_t shards) : shards_(std::max<std::size_t>(1, shards)) {}
    std::size_t Shards() const { return shards_.size(); }

    void Enter(Conn& c, const std::shared_ptr<Conn>& self);
    void Leave(Conn& c);
    // Every connection waiting now, for a drain.
    std::vector<std::shared_ptr<Conn>> All();
    // Closes the connection that has waited longest for its head; false when none waits.
    bool ShedOldest();

private:
    struct Shard {
        std::mutex mu;
        std::list<Entry> entries;
    };
    std::vector<Shard> shards_;
};

// Counters shared by every connection of one listening socket, on any worker.
struct Shared final : Serving {
    Limits limits;
    std::size_t maxConnections;
    std::size_t perAddressConnections;
    const TrustedProxies* proxies = nullptr;
    std::size_t perAddressBodyBytes;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> inFlight{0};
    std::atomic<bool> draining{false};
    std::unique_ptr<WaitingHeads> waiting;
    tcp::acceptor* acceptor = nullptr;
    std::mutex addressMu;
    std::unordered_map<std::string, std::size_t> byAddress;  // open connections per address unit
    std::mutex bodyMu;
    std::size_t bodyBytes = 0;  // declared sizes of the bodies being read or handled
    std::unordered_map<std::string, std::size_t> bodyByAddress;

    std::size_t InFlight() const override { return inFlight.load(); }
    std::size_t Connections() const override { return connections.load(); }
    void Drain() override;

    // Counts a new connection of `unit` against its share; false when the share is used up.
    bool TakeAddress(const std::string& unit) {
        std::lock_guard lk(addressMu);
        auto& n = byAddress[unit];
        if (n >= perAddressConnections) {
            if (n == 0) byAddress.erase(unit);
            return false;
        }
        ++n;
        return true;
    }
    void GiveAddress(const std::string& unit) {
        std::lock_guard lk(addressMu);
        const auto it = byAddress.find(unit);
        if (it != byAddress.end() && --it->second == 0) byAddress.erase(it);
    }
};

// Counts a request as in flight for as long as it lives.
struct InFlightMark {
    std::atomic<std::size_t>& count;
    explicit InFlightMark(std::atomic<std::size_t>& c) : count(c) {
        ++count;
        ++telemetry::InFlight();
    }
    ~InFlightMark() {
        --count;
        --telemetry::InFlight();
    }
};

// One connection with its watchdog: a timer that cancels the socket's pending operation when the
// current deadline passes. Cancelling rather than closing leaves the socket open for a 408.
struct Conn {
    tcp::socket socket;
    asio::steady_timer timer;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool timedOut = false;
    bool done = false;
    bool shed = false;  // closed to make room for another client
    // Waiting for the next request on a kept-alive connection, since idleSince.
    bool idle = false;
    std::chrono::steady_clock::time_point idleSince;
    // The current wait for a head, on the connection's own executor; its entry in WaitingHeads
    // is guarded by the shard's lock.
    bool waiting = false;
    std::uint64_t waits = 0;
    std::size_t shard = 0;
    std::optional<WaitingHeads::Slot> slot;

    explicit Conn(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    void Expire(std::chrono::milliseconds after) { ExpireAt(std::chrono::steady_clock::now() + after); }
    void ExpireAt(std::chrono::steady_clock::time_point d) {
        timedOut = false;
        // The watchdog sleeps until the earlier deadline; a later one it finds when it wakes.
        const bool earlier = d < timer.expiry();
        deadline = d;
        if (earlier) timer.cancel();
    }
    void NoDeadline() { deadline = std::chrono::steady_clock::time_point::max(); }
};

void WaitingHeads::Enter(Conn& c, const std::shared_ptr<Conn>& self) {
    c.waiting = true;
    c.shed = false;
    ++c.waits;
    Shard& sh = shards_[c.shard % shards_.size()];
    std::lock_guard lk(sh.mu);
    sh.entries.push_back(Entry{self, c.waits, std::chrono::steady_clock::now()});
    c.slot = std::prev(sh.entries.end());
}

void WaitingHeads::Leave(Conn& c) {
    c.waiting = false;
    Shard& sh = shards_[c.shard % shards_.size()];
    std::lock_guard lk(sh.mu);
    if (c.slot) sh.entries.erase(*c.slot);
    c.slot.reset();
}

std::vector<std::shared_ptr<Conn>> WaitingHeads::All() {
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& sh : shards_) {
        std::lock_guard lk(sh.mu);
        for (const auto& e : sh.entries)
            if (auto c = e.conn.lock()) out.push_back(std::move(c));
    }
    return out;
}

// During a drain an idle kept-alive connection is closed once it has been idle for the grace,
// so that a client that closes its idle connections sooner (a proxy's keep-alive timeout) always
// closes first, and no request of its can be on its way when the server closes.
std::chrono::milliseconds DrainIdleLeft(const Conn& c, const Limits& lim) {
    const auto idleFor =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - c.idleSince);
    return std::max(std::chrono::milliseconds(0), std::min(lim.drainIdleGrace, lim.idleTimeout) - idleFor);
}

void Shared::Drain() {
    draining = true;
    for (auto& c : waiting->All()) {
        // On the connection's own executor, where its state lives.
        asio::post(c->socket.get_executor(), [c, lim = limits] {
            if (c->idle && !c->done) c->Expire(DrainIdleLeft(*c, lim));
        });
    }
    // The accept loop takes what the kernel has already accepted, then closes the socket.
    if (acceptor)
        asio::post(acceptor->get_executor(), [a = acceptor] {
            boost::system::error_code ignored;
            a->cancel(ignored);
        });
}

bool WaitingHeads::ShedOldest() {
    for (;;) {
        Shard* oldest = nullptr;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::time_point::max();
        for (auto& sh : shards_) {
            std::lock_guard lk(sh.mu);
            if (!sh.entries.empty() && sh.entries.front().since < since) {
                since = sh.entries.front().since;
                oldest = &sh;
            }
        }
        if (!oldest) return false;
        std::shared_ptr<Conn> c;
        std::uint64_t wait = 0;
        {
            std::lock_guard lk(oldest->mu);
            // Its worker may have moved the entries since the look above: take what is first now.
            if (oldest->entries.empty()) continue;
            // A listed connection is alive: its mark leaves the list (under this lock) before it goes.
            c = oldest->entries.front().conn.lock();
            wait = oldest->entries.front().wait;
            oldest->entries.pop_front();
            if (!c) continue;
            c->slot.reset();
        }
        // On the connection's own executor: it may have finished its head meanwhile, and is then
        // left alone (the cap is passed by one for a moment).
        asio::post(c->socket.get_executor(), [c, wait] {
            if (!c->waiting || c->waits != wait || c->done) return;
            c->shed = true;
            boost::system::error_code ignored;
            c->socket.cancel(ignored);
        });
        return true;
    }
}

// Marks a connection as waiting for a head for as long as it lives.
struct WaitingMark {
    WaitingHeads& heads;
    Conn& conn;
    WaitingMark(WaitingHeads& h, const std::shared_ptr<Conn>& c) : heads(h), conn(*c) { heads.Enter(conn, c); }
    ~WaitingMark() { heads.Leave(conn); }
    WaitingMark(const WaitingMark&) = delete;
    WaitingMark& operator=(const WaitingMark&) = delete;
};

// Sleeps until the connection's deadline and cancels its pending operation when it has passed;
// woken early (a nearer deadline), it sleeps again. A plain handler rather than a coroutine:
// it is part of what every idle connection holds.
void Watchdog(const std::shared_ptr<Conn>& c) {
    c->timer.expires_at(c->deadline);
    c->timer.async_wait([c](const boost::system::error_code&) {
        if (c->done) return;
        if (std::chrono::steady_clock::now() >= c->deadline) {
            c->timedOut = true;
            c->deadline = std::chrono::steady_clock::time_point::max();
            boost::system::error_code ignored;
            c->socket.cancel(ignored);
        }
        Watchdog(c);
    });
}

// Empty when the target is not one the chain serves (see ParseTarget).
std::optional<Request> FromHead(const http::request_parser<http::string_body>::value_type& in) {
    Request r;
    r.method = std::string(in.method_string());
    r.target = std::string(in.target());
    auto t = ParseTarget(r.method, r.target);
    if (!t) return std::nullopt;
    r.path = std::move(t->path);
    r.query = std::move(t->query);
    r.headers.reserve(16);
    for (const auto& f : in) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return r;
}

// Holds a share of the body budget, and of its client's part of it, for as long as the request lives.
struct BodyShare {
    Shared* shared = nullptr;
    std::string unit;
    std::size_t bytes = 0;
    ~BodyShare() {
        if (!shared) return;
        std::lock_guard lk(shared->bodyMu);
        shared->bodyBytes -= bytes;
        const auto it = shared->bodyByAddress.find(unit);
        if (it != shared->bodyByAddress.end() && (it->second -= bytes) == 0) shared->bodyByAddress.erase(it);
    }
    bool Take(Shared& s, std::string client, std::size_t n) {
        std::lock_guard lk(s.bodyMu);
        auto& mine = s.bodyByAddress[client];
        if (s.bodyBytes + n > s.limits.maxBodyBytes || mine + n > s.perAddressBodyBytes) {
            if (mine == 0) s.bodyByAddress.erase(client);
            return false;
        }
        s.bodyBytes += n;
        mine += n;
        shared = &s;
        unit = std::move(client);
        bytes = n;
        return true;
    }
};

class Session {
public:
    Session(tcp::socket socket, const App& app, std::shared_ptr<Shared> shared, std::size_t shard)
        : c_(std::make_shared<Conn>(std::move(socket))),
          app_(app),
          shared_(std::move(shared)) {
        c_->shard = shard;
    }

    asio::awaitable<void> Run();

private:
    enum class Next { KeepGoing, Close };

    // Waits on a kept-alive connection for its next request, holding no parser and little of a
    // buffer: most of a connection's memory is what it holds while idle. False when it is to close.
    asio::awaitable<bool> Idle();
    // One request, its head read into buffer_; `waiting` is the connection's mark on the list of
    // those waiting for a head, left as soon as the head is read.
    asio::awaitable<Next> One(std::optional<WaitingMark>& waiting);
    // Answers an error through the error handler and closes.
    asio::awaitable<Next> Refuse(std::string method, const Error& err, unsigned version = 11, bool lingering = false);
    asio::awaitable<Next> Write(const Response& r, unsigned version, bool keepAlive, bool head);
    // Writes the answer of a request and its access-log line.
    asio::awaitable<Next> Answer(const Request& req, std::string_view route, const Response& r, unsigned version,
                                 bool keepAlive);
    asio::awaitable<void> Linger();

    std::shared_ptr<Conn> c_;
    const App& app_;
    std::shared_ptr<Shared> shared_;
    beast::flat_buffer buffer_;
    std::string remote_;
    std::chrono::system_clock::time_point began_;  // of the current request, for the access log
    std::chrono::steady_clock::time_point beganSteady_;
};

asio::awaitable<void> Session::Run() {
    boost::system::error_code rec;
    const auto peer = c_->socket.remote_endpoint(rec);
    if (!rec) remote_ = peer.address().to_string();
    Watchdog(c_);
    for (bool first = true;; first = false) {
        // Until its head is read, the connection may be closed to make room for a new client.
        std::optional<WaitingMark> waiting(std::in_place, *shared_->waiting, c_);
        if (!first && buffer_.size() == 0 && !co_await Idle()) break;
        if (co_await One(waiting) == Next::Close) break;
    }
    beast::error_code ignored;
    c_->socket.shutdown(tcp::socket::shutdown_send, ignored);
    c_->done = true;
    c_->timer.cancel();
}

asio::awaitable<Session::Next> Session::Write(const Response& r, unsigned version, bool keepAlive, bool head) {
    c_->Expire(shared_->limits.writeTimeout);
    const auto ec = co_await WriteResponse(c_->socket, r, version, keepAlive, head);
    c_->NoDeadline();
    co_return (ec || !keepAlive) ? Next::Close : Next::KeepGoing;
}

asio::awaitable<Session::Next> Session::Answer(const Request& req, std::string_view route, const Response& r,
                                               unsigned version, bool keepAlive) {
    const bool head = req.method == "HEAD";
    auto next = co_await Write(r, version, keepAlive, head);
    const auto took = std::chrono::steady_clock::now() - beganSteady_;
    telemetry::Add(telemetry::Counter::ResponseBodyBytes, head ? 0 : static_cast<std::int64_t>(r.Body().size()));
    telemetry::CountRequest(IsAllowedMethod(req.method) ? std::string_view(req.method) : "other", route, r.status,
                            took);
    app_.LogAccess(req, route, r, began_, took);
    co_return next;
}

asio::awaitable<Session::Next> Session::Refuse(std::string method, const Error& err, unsigned version, bool lingering) {
    Request bad;
    bad.method = std::move(method);
    bad.remote = remote_;
    Context ctx(bad);
    co_await app_.HandleError(ctx, err);
    co_await Answer(bad, "unread", ctx.res, version, false);
    if (lingering) co_await Linger();
    co_return Next::Close;
}

// A client refused mid-request may still be sending its body: read and drop it for a moment
// before closing, so that its reset does not destroy the answer before the client reads it.
asio::awaitable<void> Session::Linger() {
    beast::error_code ignored;
    c_->socket.shutdown(tcp::socket::shutdown_send, ignored);
    c_->Expire(shared_->limits.lingerTime);
    std::array<char, 16384> sink;
    for (std::size_t dropped = 0; dropped < kBodyLimit;) {
        auto [ec, n] = co_await c_->socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        dropped += n;
    }
    c_->NoDeadline();
}

asio::awaitable<bool> Session::Idle() {
    const Limits& lim = shared_->limits;
    // A large head may have grown the buffer: its room goes back while idle, but for the little
    // that the next head's start is read into (waiting for readability alone would cost a
    // reactor registration per request).
    static constexpr std::size_t kIdleRead = 512;
    if (buffer_.capacity() > kIdleRead) buffer_.shrink_to_fit();
    c_->idle = true;
    c_->idleSince = std::chrono::steady_clock::now();
    // A drain that began while the answer was written finds this connection idle only now.
    c_->Expire(shared_->draining ? DrainIdleLeft(*c_, lim) : lim.idleTimeout);
    auto [ec, n] = co_await c_->socket.async_read_some(buffer_.prepare(kIdleRead), asio::as_tuple(asio::use_awaitable));
    c_->idle = false;
    if (ec) co_return false;  // gone, idle too long or shed: nothing to answer
    buffer_.commit(n);
    co_return true;
}

asio::awaitable<Session::Next> Session::One(std::optional<WaitingMark>& waiting) {
    const Limits& lim = shared_->limits;
    auto& sock = c_->socket;
    // Once a kept-alive connection's next request begins, its head has the same time as the
    // first request's.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    {
        // The mark goes with the head read, whichever way this block is left.
        struct LeaveWaiting {
            std::optional<WaitingMark>& mark;
            ~LeaveWaiting() { mark.reset(); }
        } const leave{waiting};
        c_->Expire(lim.headTimeout);
        began_ = std::chrono::system_clock::now();
        beganSteady_ = std::chrono::steady_clock::now();
        auto [ec, n] = co_await http::async_read_header(sock, buffer_, parser, asio::as_tuple(asio::use_awaitable));
        c_->NoDeadline();
        // A head that was read completely is served all the same.
        if (ec && c_->shed) co_return Next::Close;
        if (c_->timedOut) {
            if (!parser.got_some() && buffer_.size() == 0) co_return Next::Close;  // never began one
            co_return co_await Refuse("GET", Error::Http(408, "Request Timeout"));
        }
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == http::error::partial_message)
            co_return Next::Close;  // the peer went away
        if (ec) {
            // An unreadable request is answered once, then the connection closes.
            const std::string method = parser.is_header_done() ? std::string(parser.get().method_string()) : "GET";
            Error err = Error::Http(400, ec.message());
            if (ec == http::error::header_limit) err = Error::Http(431, "Request Header Fields Too Large");
            else if (ec == http::error::body_limit) err = Error::Http(413, "Request Entity Too Large");
            co_return co_await Refuse(method, err, 11, true);
        }
    }
    const InFlightMark mark(shared_->inFlight);
    auto& head = parser.get();
    const unsigned version = head.version();
    // Answered by the error handler like every other refusal; logged as sent and counted as "other".
    if (!IsAllowedMethod(head.method_string()))
        co_return co_await Refuse(std::string(head.method_string()), Error::Http(400, "Invalid http method"), version,
                                  true);
    const std::string method(head.method_string());
    {
        std::vector<std::string_view> codings;
        for (auto [it, end] = head.equal_range(http::field::transfer_encoding); it != end; ++it)
            codings.push_back(it->value());
        if (auto bad = FramingError(codings, head.count(http::field::content_length) > 0))
            co_return co_await Refuse(method, Error::Http(400, *bad), version, true);
        std::vector<std::string_view> hosts;
        for (auto [it, end] = head.equal_range(http::field::host); it != end; ++it) hosts.push_back(it->value());
        if (auto bad = HostError(hosts, version))
            co_return co_await Refuse(method, Error::Http(400, *bad), version, true);
    }
    auto parsed = FromHead(head);
    if (!parsed) {
        // Refused before any step of the chain: no step may see a path the others do not.
        co_return co_await Refuse(method, Error::Http(400, "Invalid request target"), version, true);
    }
    Request& req = *parsed;
    req.remote = remote_;

    BodyShare share;
    if (!parser.is_done()) {
        // A body follows. Only a request that takes one may send it, nobody without a token gets
        // to, and the bodies held at once stay within the budget and each client within its share
        // of it: a chunked body may grow to its limit.
        const auto length = parser.content_length();
        const auto limit = app_.BodyLimit(req, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
        if (!limit) {
            Context ctx(req);
            co_await app_.HandleError(ctx, limit.error());
            co_await Answer(req, "unread", ctx.res, version, false);
            co_await Linger();
            co_return Next::Close;
        }
        parser.body_limit(*limit);
        {
            Context early(req);
            if (co_await app_.RefuseBeforeBody(early)) {
                co_await Answer(req, early.route, early.res, version, false);
                co_await Linger();
                co_return Next::Close;
            }
        }
        const std::size_t declared =
            parser.content_length() ? static_cast<std::size_t>(*parser.content_length()) : *limit;
        if (!share.Take(*shared_, AddressUnit(ClientAddress(req, app_.Proxies())), declared)) {
            Context ctx(req);
            co_await app_.HandleError(ctx, Error::Http(503, "Service Unavailable"));
            ctx.res.SetHeader("Retry-After", "5");
            co_await Answer(req, "unread", ctx.res, version, false);
            co_await Linger();
            co_return Next::Close;
        }
        if (auto expect = req.Header("Expect"); expect && helpers::IEquals(*expect, "100-continue") && version >= 11) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            c_->Expire(lim.writeTimeout);
            auto [ec, n] =
                co_await asio::async_write(sock, asio::buffer(kContinue), asio::as_tuple(asio::use_awaitable));
            c_->NoDeadline();
            if (ec) co_return Next::Close;
        }
        const auto bodyBegan = std::chrono::steady_clock::now();
        while (!parser.is_done()) {
            // A pause has its limit, and so has the whole body: its grace, then its bytes at the floor rate.
            auto until = std::chrono::steady_clock::now() + lim.bodyReadGap;
            if (lim.bodyMinRate > 0) {
                const auto received = static_cast<std::int64_t>(parser.get().body().size());
                until = std::min(
                    until, bodyBegan + lim.bodyGrace +
                               std::chrono::milliseconds(received * 1000 / static_cast<std::int64_t>(lim.bodyMinRate)));
            }
            c_->ExpireAt(until);
            auto [ec, n] = co_await http::async_read_some(sock, buffer_, parser, asio::as_tuple(asio::use_awaitable));
            c_->NoDeadline();
            if (c_->timedOut) co_return co_await Refuse(method, Error::Http(408, "Request Timeout"), version);
            if (ec == http::error::body_limit)
                co_return co_await Refuse(method, Error::Http(413, "Request Entity Too Large"), version, true);
            if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
                ec == asio::error::operation_aborted || ec == http::error::partial_message)
                co_return Next::Close;
            if (ec) co_return co_await Refuse(method, Error::Http(400, ec.message()), version, true);
        }
        req.body = std::move(parser.get().body());
    }
    const bool clientKeepsAlive = parser.get().keep_alive();
    Context ctx(req);
    co_await app_.Handle(ctx);
    // Decided after the request ran, so that every answer written during a drain says close.
    co_return co_await Answer(req, ctx.route, ctx.res, version, clientKeepsAlive && !shared_->draining);
}

// Refuses a connection past the cap at once, with a short answer when the socket takes it
// without waiting.
void Turnaway(tcp::socket& socket) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    if (!ec) socket.write_some(asio::buffer(kBusy), ec);
    socket.close(ec);
}

// Serves an accepted connection on its own coroutine, or refuses it past its address's share or
// the cap.
void Admit(tcp::socket socket, std::size_t worker, const App& app, const std::shared_ptr<Shared>& shared) {
    // One address gets its share of the connections; a trusted proxy speaks for many clients.
    std::string unit;
    {
        boost::system::error_code pec;
        const auto peer = socket.remote_endpoint(pec);
        const std::string address = pec ? std::string() : peer.address().to_string();
        if (!shared->proxies || !shared->proxies->Contains(address)) unit = AddressUnit(address);
    }
    if (!unit.empty() && !shared->TakeAddress(unit)) {
        Turnaway(socket);
        return;
    }
    // All taken: the connection that has waited longest for its head goes, not the new client.
    if (shared->connections.fetch_add(1) >= shared->maxConnections && !shared->waiting->ShedOldest()) {
        shared->connections.fetch_sub(1);
        if (!unit.empty()) shared->GiveAddress(unit);
        Turnaway(socket);
        return;
    }
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    asio::co_spawn(
        ex,
        [](tcp::socket s, const App& a, std::shared_ptr<Shared> sh, std::size_t shard,
           std::string u) -> asio::awaitable<void> {
            {
                Session session(std::move(s), a, sh, shard);
                co_await session.Run();
            }
            sh->connections.fetch_sub(1);
            if (!u.empty()) sh->GiveAddress(u);
        }(std::move(socket), app, shared, worker, std::move(unit)),
        asio::detached);
}

// With no workers, each connection gets a strand of the acceptor's io_context.
asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, const App& app, std::vector<asio::any_io_executor> workers,
                                 std::shared_ptr<Shared> shared) {
    std::size_t next = 0;
    std::size_t worker = 0;
    const auto target = [&]() -> asio::any_io_executor {
        worker = workers.empty() ? 0 : next++ % workers.size();
        return workers.empty() ? asio::any_io_executor(asio::make_strand(acceptor.get_executor())) : workers[worker];
    };
    for (;;) {
        // A drain that began while a connection was being admitted finds no accept to cancel:
        // it is seen here.
        if (!shared->draining) {
            auto [ec, socket] = co_await acceptor.async_accept(target(), asio::as_tuple(asio::use_awaitable));
            if (!ec) {
                Admit(std::move(socket), worker, app, shared);
                continue;
            }
            if (ec != asio::error::operation_aborted && acceptor.is_open()) {
                // Out of file descriptors for a moment: wait instead of spinning.
                asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
        }
        if (!shared->draining || !acceptor.is_open()) co_return;
        // Closing the socket would reset the connections whose handshake the kernel has
        // completed, and a proxy may have sent a request on them already: take them first.
        boost::system::error_code aec;
        acceptor.non_blocking(true, aec);
        for (;;) {
            tcp::socket pending(target());
            acceptor.accept(pending, aec);
            if (aec) break;
            Admit(std::move(pending), worker, app, shared);
        }
        acceptor.close(aec);
        co_return;
    }
}

std::shared_ptr<Shared> MakeShared(Limits limits, const App& app, std::size_t workers) {
    auto s = std::make_shared<Shared>();
    s->maxConnections = limits.maxConnections ? limits.maxConnections : Limits::ConnectionsForDescriptorLimit();
    s->perAddressConnections =
        limits.perAddressConnections ? limits.perAddressConnections : std::max<std::size_t>(8, s->maxConnections / 8);
    s->perAddressBodyBytes =
        limits.perAddressBodyBytes ? limits.perAddressBodyBytes : std::max(kBodyLimit, limits.maxBodyBytes / 8);
    s->proxies = &app.Proxies();
    s->waiting = std::make_unique<WaitingHeads>(workers);
    s->limits = limits;
    return s;
}

}  // namespace

std::size_t Limits::ConnectionsForDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 65536;
    const auto n = static_cast<std::size_t>(lim.rlim_cur);
    const std::size_t reserve = std::max<std::size_t>(256, n / 5);
    return n > reserve + 16 ? n - reserve : 16;
}

std::shared_ptr<Serving> StartServing(tcp::acceptor& acceptor, const App& app, Limits limits) {
    auto shared = MakeShared(limits, app, 1);
    shared->acceptor = &acceptor;
    asio::co_spawn(acceptor.get_executor(), AcceptLoop(acceptor, app, {}, shared), asio::detached);
    return shared;
}

std::shared_ptr<Serving> StartServing(tcp::acceptor& acceptor, const App& app,
                                      std::vector<asio::any_io_executor> workers, Limits limits) {
    auto shared = MakeShared(limits, app, workers.size());
    shared->acceptor = &acceptor;
    asio::co_spawn(acceptor.get_executor(), AcceptLoop(acceptor, app, std::move(workers), shared), asio::detached);
    return shared;
}

}  // namespace quorvalent::server
