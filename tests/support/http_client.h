#pragma once
// A small blocking HTTP/1.1 client over loopback for integration tests: it sends raw bytes so
// that tests can also send malformed requests.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvalent::testing {

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false;  // the server closed the connection after this answer

    std::optional<std::string> Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const { return Header(name).has_value(); }
};

class HttpConnection {
public:
    // `source`: the local IPv4 address to connect from (any of 127.0.0.0/8 reaches the server
    // as another client); empty: the system's choice.
    explicit HttpConnection(int port, const std::string& source = {});
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    void SendRaw(std::string_view bytes);
    // Reads one answer; a HEAD answer has no body whatever its Content-Length says.
    HttpResponse Read(bool head = false);
    // True when the server has closed the connection (reads end of stream within the timeout).
    bool ClosedByPeer(int timeoutMs = 2000);

private:
    int fd_ = -1;
    std::string buf_;
};

// A multipart/form-data body, for uploads.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // a file part when set
    std::string content;
    std::string extraDisposition = {};  // appended to the Content-Disposition line as is
};
inline constexpr const char* kBoundary = "qv-test-boundary-7Hq";
inline const std::string kMultipartType = std::string("Content-Type: multipart/form-data; boundary=") + kBoundary;
std::string MultipartBody(const std::vector<FormPart>& parts);

// One request on a fresh connection. Headers are "Name: value" lines without CRLF.
HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const std::vector<std::string>& headers = {}, std::string_view body = {});
// The same from the local address `source`.
HttpResponse RequestFrom(const std::string& source, int port, std::string_view method, std::string_view target,
                         const std::vector<std::string>& headers = {}, std::string_view body = {});

}  // namespace quorvalent::testing
