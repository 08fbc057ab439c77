#include "internal/server/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <ctime>
#include <span>

#include "internal/server/router.h"
#include "internal/server/server.h"
#include "internal/server/target.h"

namespace quorvalent::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Result<tcp::acceptor> Listen(asio::io_context& ioc, const std::string& port) {
    std::int64_t num = 0;
    if (!port.empty() && (!ParseInt64(port, num) || num < 0 || num > 65535))
        return Fail(Error::Plain("failed to listen: listen tcp4: address " + port + ": invalid port"));
    tcp::acceptor acc(ioc);
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4::any(), static_cast<unsigned short>(num));
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Fail(Error::Plain("failed to listen: listen tcp4 :" + port + ": " + ec.message()));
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
        if (IEquals(k, "Date") || IEquals(k, "Content-Length") || IEquals(k, "Connection") ||
            IEquals(k, "Transfer-Encoding"))
            continue;
        h.append(k).append(": ").append(v).append("\r\n");
    }
    h.append("Date: ").append(HttpDate()).append("\r\n");
    h.append("Content-Length: ").append(std::to_string(bodySize)).append("\r\n");
    if (version >= 11 && !keepAlive) h.append("Connection: close\r\n");
    if (version < 11 && keepAlive) h.append("Connection: keep-alive\r\n");
    h.append("\r\n");
    return h;
}

// Writes the answer: the head and the body from their own buffers, in one call.
asio::awaitable<boost::system::error_code> WriteResponse(beast::tcp_stream& stream, const Response& r,
                                                         unsigned version, bool keepAlive, bool head) {
    const std::string_view body = r.Body();
    const std::string top = ResponseHead(r, version, keepAlive, body.size());
    std::array<asio::const_buffer, 2> parts{asio::buffer(top), asio::buffer(body.data(), body.size())};
    auto [ec, n] = co_await asio::async_write(stream, head ? std::span(parts).first(1) : std::span(parts),
                                              asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

// Empty when the target is not one the chain serves (see ParseTarget).
std::optional<Request> FromBeast(http::request<http::string_body>&& in) {
    Request r;
    r.method = std::string(in.method_string());
    r.target = std::string(in.target());
    auto t = ParseTarget(r.method, r.target);
    if (!t) return std::nullopt;
    r.path = std::move(t->path);
    r.query = std::move(t->query);
    r.headers.reserve(16);
    for (const auto& f : in) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(in.body());
    return r;
}

asio::awaitable<void> Session(tcp::socket socket, const App& app) {
    boost::system::error_code rec;
    const auto peer = socket.remote_endpoint(rec);
    const std::string remote = rec ? std::string() : peer.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted)
            break;
        if (ec && (ec == http::error::partial_message && parser.got_some() == false)) break;

        if (ec) {
            // An unreadable request is answered once, then the connection closes.
            Request bad;
            bad.method = parser.is_header_done() ? std::string(parser.get().method_string()) : "GET";
            Context ctx(bad);
            Error err = Error::Http(400, ec.message());
            if (ec == http::error::header_limit) err = Error::Http(431, "Request Header Fields Too Large");
            else if (ec == http::error::body_limit) err = Error::Http(413, "Request Entity Too Large");
            else if (ec == http::error::partial_message) break;  // peer went away mid-request
            co_await app.HandleError(ctx, err);
            co_await WriteResponse(stream, ctx.res, 11, false, false);
            break;
        }

        auto msg = parser.release();
        const unsigned version = msg.version();
        const bool keepAlive = msg.keep_alive();
        if (!IsAllowedMethod(msg.method_string())) {
            Response res;
            res.status = 400;
            res.SetHeader("Content-Type", "text/plain; charset=utf-8");
            res.body = "Invalid http method";
            co_await WriteResponse(stream, res, version, false, false);
            break;
        }
        const std::string method(msg.method_string());
        auto parsed = FromBeast(std::move(msg));
        if (!parsed) {
            // Refused before any step of the chain: no step may see a path the others do not.
            Request bad;
            bad.method = method;
            Context ctx(bad);
            co_await app.HandleError(ctx, Error::Http(400, "Invalid request target"));
            co_await WriteResponse(stream, ctx.res, version, false, method == "HEAD");
            break;
        }
        Request& req = *parsed;
        req.remote = remote;
        const bool head = req.method == "HEAD";
        Context ctx(req);
        co_await app.Handle(ctx);
        const auto wec = co_await WriteResponse(stream, ctx.res, version, keepAlive, head);
        if (wec || !keepAlive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// With no workers, each connection gets a strand of the acceptor's io_context.
asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, const App& app, std::vector<asio::any_io_executor> workers) {
    std::size_t next = 0;
    for (;;) {
        asio::any_io_executor target = workers.empty() ? asio::any_io_executor(asio::make_strand(acceptor.get_executor()))
                                                       : workers[next++ % workers.size()];
        auto [ec, socket] = co_await acceptor.async_accept(target, asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of file descriptors for a moment: wait instead of spinning.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto ex = socket.get_executor();
        asio::co_spawn(ex, Session(std::move(socket), app), asio::detached);
    }
}

}  // namespace

void StartServing(tcp::acceptor& acceptor, const App& app) {
    asio::co_spawn(acceptor.get_executor(), AcceptLoop(acceptor, app, {}), asio::detached);
}

void StartServing(tcp::acceptor& acceptor, const App& app, std::vector<asio::any_io_executor> workers) {
    asio::co_spawn(acceptor.get_executor(), AcceptLoop(acceptor, app, std::move(workers)), asio::detached);
}

}  // namespace quorvalent::server
