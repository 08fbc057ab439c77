// Answers that grow with the household take a slot each, few at once and few per client address,
// for as long as they are built and written: readers that do not read cannot pin the memory of
// many such answers, and answers known to be small go straight on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/api_fixture.h"
#include "support/http_client.h"

namespace quorvalent::testing {
namespace {

using namespace std::chrono_literals;

// A client at `source` that sends its request and reads nothing until asked, through a receive
// buffer far smaller than the answer.
class NonReader {
public:
    NonReader(int port, const std::string& source, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096, one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~NonReader() { ::close(fd_); }
    // Everything up to the end of the answer: its status and whether its body is complete.
    std::pair<int, bool> ReadAll() {
        std::string in;
        char buf[65536];
        for (;;) {
            const auto end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto cl = in.find("Content-Length: ");
                const auto length = std::stoul(in.substr(cl + 16));
                if (in.size() >= end + 4 + length) return {std::stoi(in.substr(9, 3)), in.size() == end + 4 + length};
            }
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return {0, false};
            in.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

TEST(LargeAnswers, AReaderThatDoesNotReadHoldsOnlyItsSlot) {
    server::LargeAnswerLimits lim;
    lim.slots = 1;
    lim.wait = 300ms;
    ApiServer api({}, lim);
    // A tree answer of about 9 MB: more than the sockets take from a reader that does not read.
    api.Sql("INSERT INTO place (title) SELECT 'Place number ' || i FROM generate_series(1, 60000) i");
    const std::string leaf = std::to_string(api.InsertPlace("Leaf"));
    const std::string auth = "Authorization: Bearer " + api.Token();
    const auto get = [&](const std::string& path) { return RequestFrom("127.0.0.3", api.Port(), "GET", path, {auth}); };
    EXPECT_EQ(get("/api/v1/places/" + leaf + "/nested").status, 200);  // now known to be small

    NonReader holder(api.Port(), "127.0.0.2", "GET /api/v1/places/tree HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    const auto busy = get("/api/v1/places/tree");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.Header("Retry-After"), "1");
    EXPECT_EQ(busy.body.size() < 200 ? busy.body : std::to_string(busy.body.size()) + " bytes",
              R"({"error":"Service Unavailable"})");
    EXPECT_EQ(get("/api/v1/places/" + leaf + "/nested").status, 200) << "a small answer waited for the large one";

    EXPECT_EQ(holder.ReadAll(), std::make_pair(200, true));
    // Its slot came back with the written answer.
    int status = 0;
    for (int i = 0; i < 20 && status != 200; ++i) {
        status = get("/api/v1/places/tree").status;
        if (status != 200) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200);
}

// One address holds one slot: its second large request waits and is refused, while another
// address gets the slot that is left.
TEST(LargeAnswers, OneAddressHoldsOnlyItsShareOfTheSlots) {
    server::LargeAnswerLimits lim;
    lim.slots = 2;
    lim.perAddress = 1;
    lim.wait = 300ms;
    ApiServer api({}, lim);
    api.Sql("INSERT INTO place (title) SELECT 'Place number ' || i FROM generate_series(1, 60000) i");
    const std::string auth = "Authorization: Bearer " + api.Token();
    const auto tree = [&](const char* source) {
        return RequestFrom(source, api.Port(), "GET", "/api/v1/places/tree", {auth}).status;
    };

    NonReader holder(api.Port(), "127.0.0.2", "GET /api/v1/places/tree HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(tree("127.0.0.2"), 503) << "one address took a second slot";
    EXPECT_EQ(tree("127.0.0.3"), 200) << "another address found no slot";
    EXPECT_EQ(holder.ReadAll(), std::make_pair(200, true));
}

}  // namespace
}  // namespace quorvalent::testing
