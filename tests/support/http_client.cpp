/*
 * Sends hand-built HTTP/1.1 requests over blocking loopback sockets and parses the answers just
 * far enough for a test to check them. A connection keeps bytes that have arrived but are not yet
 * handed out in buf_, so Read can be called once per answer on a connection that stays open.
 * RequestFrom wraps the one-shot case: connect, send with "Connection: close", read one answer.
 * Connecting and reading throw std::runtime_error on failure, while sending stays silent, so a
 * failed send shows up at the next Read.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quorvalent::testing {

// The first match wins when a header is repeated. The sizes are compared first because strncasecmp
// looks at k.size() characters only, and would take "Content" for "Content-Length".
std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

HttpConnection::HttpConnection(int port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!source.empty()) {
        // A port bound here must not keep a server of another test from listening on it.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so bind fixes only the address and the system picks a free port.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("cannot connect from " + source + ": " + std::strerror(errno));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
    // Limits each single recv to 15 seconds, not the whole answer; a server that hangs then makes
    // Read throw instead of blocking the test.
    timeval tv{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
        // closed connection would raise SIGPIPE and end the test program.
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close early, e.g. after a 413
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

HttpResponse HttpConnection::Read(bool head) {
    HttpResponse r;
    // End of stream, an error and the receive timeout all come back as false.
    auto fill = [&]() {
        char tmp[65536];
        auto n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    // One recv may bring the head together with body bytes or the next answer; what lies behind
    // the blank line stays in buf_.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) throw std::runtime_error("no answer (connection closed or timed out)");
    std::string head_block = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t pos = head_block.find("\r\n");
    std::string status_line = head_block.substr(0, pos);
    // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    r.status = std::stoi(status_line.substr(9, 3));
    // pos stands on the CR LF before the next header line, hence the + 2. The last line has no CR
    // LF of its own left in head_block and runs to its end.
    while (pos != std::string::npos) {
        auto next = head_block.find("\r\n", pos + 2);
        auto line = head_block.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next;
    }
    std::size_t length = 0;
    // Without a Content-Length the body counts as empty, and bytes that follow stay in buf_ for
    // the next Read.
    if (auto cl = r.Header("Content-Length")) length = std::stoul(*cl);
    if (head) length = 0;
    while (buf_.size() < length)
        if (!fill()) throw std::runtime_error("answer body cut short");
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    if (auto c = r.Header("Connection"); c && strcasecmp(c->c_str(), "close") == 0) r.closed = true;
    return r;
}

bool HttpConnection::ClosedByPeer(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    // Peeking leaves a waiting byte in the socket. Unread data therefore gives false, even if the
    // server has closed behind it; only a recv of 0 means end of stream.
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const std::vector<std::string>& headers, std::string_view body) {
    return RequestFrom({}, port, method, target, headers, body);
}

HttpResponse RequestFrom(const std::string& source, int port, std::string_view method, std::string_view target,
                         const std::vector<std::string>& headers, std::string_view body) {
    HttpConnection conn(port, source);
    std::string raw;
    raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (const auto& h : headers) raw.append(h).append("\r\n");
    // An empty POST or PUT still states a length of 0, so the server need not guess whether a body
    // follows.
    if (!body.empty() || method == "POST" || method == "PUT")
        raw.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    raw.append("Connection: close\r\n\r\n").append(body);
    conn.SendRaw(raw);
    return conn.Read(method == "HEAD");
}

std::string MultipartBody(const std::vector<FormPart>& parts) {
    std::string b;
    for (const auto& p : parts) {
        b.append("--").append(kBoundary).append("\r\n");
        b += "Content-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.filename) b += "; filename=\"" + *p.filename + "\"";
        b += p.extraDisposition + "\r\n";
        if (p.filename) b += "Content-Type: application/octet-stream\r\n";
        b += "\r\n" + p.content + "\r\n";
    }
    return b + "--" + kBoundary + "--\r\n";
}

}  // namespace quorvalent::testing
