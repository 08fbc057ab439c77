// Opens many connections to the server and holds them, so that the server's memory per held
// connection, and how others are served meanwhile, can be read.
//
//   hold_conns HOST PORT COUNT PATH TOKEN SECONDS [MODE [SOURCE]]
//
// MODE "request" (the default): one request on each, then the connections stay open and idle.
// MODE "head": half a request head on each, never finished (a slow client).
// MODE "body": the head of a 4 MiB upload to PATH and 64 KiB of its body, never finished.
// MODE "unread": a GET of PATH on each whose answer is never read (a reader that does not read).
// SOURCE: the local address to connect from (127.0.0.2 is another client than 127.0.0.1);
// "ADDRESS+N" deals the connections out in turn over N consecutive addresses from ADDRESS, so
// that many connections fit within the server's share per client address.
// Prints "HELD n" once all connections are open (and, for "request", answered), then waits SECONDS
// (or until standard input closes, when SECONDS is 0) and closes everything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one response: the header block, then Content-Length bytes of body.
bool ReadResponse(int fd, int& status) {
    std::string in;
    char buf[8192];
    std::size_t headerEnd = std::string::npos;
    std::size_t want = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = in.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                status = std::atoi(in.c_str() + 9);
                std::size_t length = 0;
                for (std::size_t p = 0; p < headerEnd;) {
                    auto eol = in.find("\r\n", p);
                    std::string line = in.substr(p, eol - p);
                    for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
                    p = eol + 2;
                }
                want = headerEnd + 4 + length;
            }
        }
        if (headerEnd != std::string::npos && in.size() >= want) return true;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || argc > 9) {
        std::fprintf(stderr,
                     "usage: hold_conns HOST PORT COUNT PATH TOKEN SECONDS [request|head|body|unread [SOURCE]]\n");
        return 2;
    }
    const std::string mode = argc >= 8 ? argv[7] : "request";
    std::string source = argc == 9 ? argv[8] : "";
    std::uint32_t sources = 1;
    if (const auto plus = source.find('+'); plus != std::string::npos) {
        sources = static_cast<std::uint32_t>(std::max(1L, std::atol(source.c_str() + plus + 1)));
        source.resize(plus);
    }
    if (mode != "request" && mode != "head" && mode != "body" && mode != "unread") {
        std::fprintf(stderr, "hold_conns: unknown mode %s\n", mode.c_str());
        return 2;
    }
    const char* host = argv[1];
    const int port = std::atoi(argv[2]);
    const long count = std::atol(argv[3]);
    const std::string path = argv[4];
    const std::string token = argv[5];
    const int seconds = std::atoi(argv[6]);

    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        std::fprintf(stderr, "hold_conns: bad address %s\n", host);
        return 2;
    }
    std::string request = (mode == "body" ? "POST " : "GET ") + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
    if (mode == "head") {
        request += "X-Slow: ";
    } else if (mode == "body") {
        request += "Content-Type: multipart/form-data; boundary=held\r\nContent-Length: 4194304\r\n\r\n";
        request += std::string(64 * 1024, 'x');
    } else {
        request += "\r\n";
    }

    std::vector<int> fds;
    fds.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            std::fprintf(stderr, "hold_conns: socket %ld: %s\n", i, std::strerror(errno));
            return 1;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (mode == "unread") {
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1) {
                std::fprintf(stderr, "hold_conns: bad source address %s\n", source.c_str());
                return 2;
            }
            local.sin_addr.s_addr = htonl(ntohl(local.sin_addr.s_addr) + static_cast<std::uint32_t>(i) % sources);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                std::fprintf(stderr, "hold_conns: cannot bind %s+%u: %s\n", source.c_str(),
                             static_cast<unsigned>(i % sources), std::strerror(errno));
                return 1;
            }
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::fprintf(stderr, "hold_conns: connect %ld: %s\n", i, std::strerror(errno));
            return 1;
        }
        int status = 0;
        if (mode != "request") {
            if (!SendAll(fd, request)) {
                std::fprintf(stderr, "hold_conns: send %ld failed\n", i);
                return 1;
            }
            fds.push_back(fd);
            continue;
        }
        if (!SendAll(fd, request) || !ReadResponse(fd, status)) {
            std::fprintf(stderr, "hold_conns: request %ld failed\n", i);
            return 1;
        }
        if (status != 200) {
            std::fprintf(stderr, "hold_conns: request %ld answered %d\n", i, status);
            return 1;
        }
        fds.push_back(fd);
    }
    std::printf("HELD %zu\n", fds.size());
    std::fflush(stdout);
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    } else {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
    }
    // The server must have kept every connection open while they were held.
    long closed = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ++closed;
        ::close(fd);
    }
    if (mode != "request") {
        // Unfinished requests past the server's caps are refused; say how many stayed.
        std::printf("OPEN %ld\n", static_cast<long>(fds.size()) - closed);
        return 0;
    }
    if (closed > 0) {
        std::fprintf(stderr, "hold_conns: the server closed %ld of the held connections\n", closed);
        return 1;
    }
    return 0;
}
