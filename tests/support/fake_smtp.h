#pragma once
// A scripted SMTP server for tests: it listens on one address, serves one connection after the
// other on its own thread, answers by a small script and records every byte the client sent.
// Optionally it offers STARTTLS with a certificate made at test time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvalent::testing {

// A self-signed certificate and its private key, both PEM.
struct TestCertificate {
    std::string certPem;
    std::string keyPem;
};

// Names are subjectAltName entries such as "DNS:localhost" or "IP:127.0.0.1".
TestCertificate MakeTestCertificate(const std::string& commonName, const std::vector<std::string>& altNames);

struct FakeSmtpScript {
    std::string greeting = "220 fake.test ESMTP ready";  // empty: accept, then never answer
    bool refuseEhlo = false;                             // EHLO gets 502, so only HELO works
    std::vector<std::string> extensions = {"8BITMIME", "SMTPUTF8", "AUTH LOGIN PLAIN"};
    // Sent base64-encoded after AUTH, one per answer of the client; a "*" cancels.
    std::vector<std::string> challenges = {"Username:", "Password:"};
    std::string authResult = "235 2.7.0 Authentication successful";
    // Replaces the normal reply to a command, keyed by its verb ("MAIL", "RCPT", "DATA", "QUIT",
    // "EHLO", "HELO", "STARTTLS", "AUTH") or by "." for the end of the data.
    std::map<std::string, std::string> replies;
    // At this verb (or ".") the server closes the connection without answering.
    std::string dropAt;
    // So many connections, the first ones, are accepted and never answered (as with an empty
    // greeting); the later ones follow the script.
    int silentSessions = 0;
    // So many mails, the first ones, are refused at the end of their data ("451 ... try again").
    int refusedMails = 0;
    // A slow server: the end of each mail's data is answered only after this long.
    std::chrono::milliseconds dataDelay{0};
};

// A mail the server took (with its own answer at the end of the data): its recipients and its data as sent (CR LF as "\n", dots unstuffed).
struct ReceivedMail {
    std::vector<std::string> recipients;
    std::string data;
};

// The thing ids that the links of a mail name ("/#/things/N"), in their order.
std::vector<std::int64_t> ThingLinks(const ReceivedMail& m);

class FakeSmtpServer {
public:
    // With a certificate the server offers STARTTLS. address is an IPv4 address to listen on.
    explicit FakeSmtpServer(FakeSmtpScript script, const TestCertificate* tls = nullptr,
                            const std::string& address = "127.0.0.1");
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    int Connections() const { return accepted_.load(); }

    // What the client sent, split at CR LF, once every accepted connection has ended. A bare LF
    // stays inside its line, so a test sees it.
    std::vector<std::string> Lines();
    // The same for the part received over TLS only.
    std::vector<std::string> LinesOverTls();
    // The name the client asked for in the TLS handshake (SNI), empty when it named none.
    std::string TlsServerName();
    // The mails taken so far; without waiting for sessions to end.
    std::vector<ReceivedMail> Received();
    // The mails taken, once there are at least n or the time is up (then fewer).
    std::vector<ReceivedMail> WaitForMails(std::size_t n, std::chrono::milliseconds timeout);

private:
    struct Conn;
    void Serve();
    void Session(int fd);
    bool WaitSessionsDone();

    FakeSmtpScript script_;
    void* sslCtx_ = nullptr;  // SSL_CTX*, kept out of this header
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    int finished_ = 0;
    std::string transcript_;
    std::size_t tlsOffset_ = std::string::npos;
    std::string serverName_;
    std::vector<ReceivedMail> received_;
    int mailsEnded_ = 0;
    std::thread thread_;
};

}  // namespace quorvalent::testing
