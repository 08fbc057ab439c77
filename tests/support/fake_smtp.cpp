/*
 * A scripted SMTP server for tests, run by one background thread. Serve accepts a connection and
 * plays it to its end in Session before taking the next, while Conn hides whether the bytes travel
 * plain or over TLS. Everything the client sends is kept in a transcript, and accepted messages
 * are kept as mails; both are shared with the test's thread under a mutex, with a condition
 * variable announcing progress. The accessors for the transcript and the TLS server name first
 * wait for the accepted sessions to end. MakeTestCertificate supplies the self-signed certificate
 * that STARTTLS needs.
 */
#include "support/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/x509v3.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quorvalent::testing {

namespace {

// The free function is part of the type, so the smart pointers below are built from a raw pointer
// alone, and unique_ptr skips the call for null.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied out before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(n));
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fake smtp: ") + what);
}

std::string Base64(std::string_view in) {
    // Four characters for every three bytes begun, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Nine bytes give 4 * 3 + 1 = 13; the call returns 12 and the resize
    // drops the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string VerbOf(const std::string& line) {
    // Without a space find gives npos and the whole line is the verb. "mail FROM:<box>" gives
    // "MAIL".
    std::string verb = line.substr(0, line.find(' '));
    for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return verb;
}

std::vector<std::string> SplitCrlf(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        // Only the full CRLF pair separates lines, so a lone LF stays inside its line. "a\r\n"
        // gives one line, not a second empty one.
        const auto j = s.find("\r\n", i);
        if (j == std::string::npos) break;
        out.push_back(s.substr(i, j - i));
        i = j + 2;
    }
    if (i < s.size()) out.push_back(s.substr(i));  // an unterminated last line
    return out;
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& commonName, const std::vector<std::string>& altNames) {
    PkeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    X509Ptr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago until a day from now, so a slightly different clock does not reject
    // it as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // Issuer and subject are the same name and the certificate is signed with its own key below,
    // which makes it self-signed.
    X509_set_issuer_name(cert.get(), name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string sans;
    for (const auto& n : altNames) sans += (sans.empty() ? "" : ",") + n;
    const std::pair<int, std::string> exts[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                {NID_subject_alt_name, sans}};
    for (const auto& [nid, value] : exts) {
        if (value.empty()) continue;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        Check(ext != nullptr, "certificate extension");
        // X509_add_ext stores a copy, so the extension is still freed here.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the fields and extensions, so it must come after all of them. X509_sign
    // returns the signature's size, hence the test for a positive number.
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "certificate signature");

    TestCertificate out;
    BioPtr cb(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cb.get(), cert.get());
    out.certPem = BioText(cb.get());
    BioPtr kb(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.keyPem = BioText(kb.get());
    return out;
}

// One accepted connection, plain or (after STARTTLS) over TLS.
struct FakeSmtpServer::Conn {
    FakeSmtpServer& server;
    int fd;
    // Null while the connection is plain; StartTls sets it, and reading and writing switch to TLS
    // from then on.
    SSL* ssl = nullptr;
    // Bytes received but not yet taken as a line.
    std::string pending;

    ~Conn() {
        // SSL_set_fd leaves the descriptor with its owner, so freeing the SSL object does not
        // close it and the close below is still needed.
        if (ssl) SSL_free(ssl);
        ::close(fd);
    }

    // Write errors are ignored: a client that has gone is noticed by the next read, which ends the
    // session.
    void Send(const std::string& text) {
        const std::string data = text + "\r\n";
        if (ssl) {
            SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        } else {
            (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        }
    }

    // Waits for bytes while watching the stop flag; false on end of stream, error or stop.
    bool Fill() {
        // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling
        // for them could wait in vain. Otherwise the wait goes in steps of 50 ms, so that the stop
        // flag is seen soon.
        while (!(ssl && SSL_pending(ssl) > 0)) {
            if (server.stop_) return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r < 0) return false;
            if (r > 0) break;
        }
        char buf[4096];
        const long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(server.mu_);
        // Over TLS these are the decrypted bytes. The handshake does not pass through here, so it
        // leaves no trace in the transcript.
        server.transcript_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    std::optional<std::string> ReadLine() {
        for (;;) {
            // One read may bring several lines or part of one: after "NOOP\r\nQU" the first call
            // returns "NOOP" and "QU" waits for more bytes. A bare LF also ends a line.
            if (const auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (!Fill()) return std::nullopt;
        }
    }

    bool StartTls(SSL_CTX* ctx) {
        if (!pending.empty()) return false;  // nothing may be pipelined past STARTTLS
        {
            std::lock_guard lock(server.mu_);
            // Taken before the handshake, so everything from this offset on arrived over TLS.
            server.tlsOffset_ = server.transcript_.size();
        }
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) return false;
        // Null when the client named no host; the stored name is then empty.
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard lock(server.mu_);
        server.serverName_ = name ? name : "";
        return true;
    }
};

FakeSmtpServer::FakeSmtpServer(FakeSmtpScript script, const TestCertificate* tls, const std::string& address)
    : script_(std::move(script)) {
    // Writing to a client that has gone must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        Check(ctx != nullptr, "SSL_CTX_new");
        sslCtx_ = ctx;
        BioPtr cb(BIO_new_mem_buf(tls->certPem.data(), static_cast<int>(tls->certPem.size())));
        X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
        BioPtr kb(BIO_new_mem_buf(tls->keyPem.data(), static_cast<int>(tls->keyPem.size())));
        PkeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
        // The context takes its own references to the certificate and key, so the local pointers
        // may free theirs at the end of the block.
        Check(
            cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1,
            "server certificate");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    Check(listenFd_ >= 0, "socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, which lets the system choose a free one; getsockname reads it back for
    // port_.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    Check(::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1, "listen address");
    Check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0, "bind");
    // Listening starts before the constructor returns, so a client may connect at once and wait in
    // the queue until the thread accepts it.
    Check(::listen(listenFd_, 16) == 0, "listen");
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
    // The thread looks at this flag between its short waits. It must have ended before the
    // listening socket and the TLS context that it uses are released.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

void FakeSmtpServer::Serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        // A client that stalls inside a TLS record must not hold the server forever.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Counted before the session runs, and finished_ after it, so the two are equal only when
        // no accepted session is still open.
        ++accepted_;
        Session(fd);
        {
            std::lock_guard lock(mu_);
            ++finished_;
        }
        cv_.notify_all();
    }
}

void FakeSmtpServer::Session(int fd) {
    // Owns the descriptor: each return from this method closes the connection, before Serve counts
    // the session as finished.
    Conn c{*this, fd, nullptr, {}};
    const auto& s = script_;
    // The counter already includes this session: with silentSessions at 2 the first and second get
    // no greeting and the third does. A silent session still records what the client sends, and
    // lasts until the client leaves or the server stops.
    if (s.greeting.empty() || accepted_.load() <= s.silentSessions) {
        while (c.Fill()) c.pending.clear();
        return;
    }
    c.Send(s.greeting);
    std::vector<std::string> recipients;
    while (auto line = c.ReadLine()) {
        const std::string verb = VerbOf(*line);
        if (!s.dropAt.empty() && verb == s.dropAt) return;
        // A scripted reply replaces the built-in handling altogether: one for DATA means no
        // message text is read, and one for STARTTLS starts no TLS. QUIT still ends the session.
        if (auto it = s.replies.find(verb); it != s.replies.end()) {
            c.Send(it->second);
            if (verb == "QUIT") return;
            continue;
        }
        if (verb == "EHLO") {
            if (s.refuseEhlo) {
                c.Send("502 5.5.2 command not recognised");
                continue;
            }
            // Skips "EHLO " to repeat the client's name. The minimum keeps a bare "EHLO", four
            // characters long, from asking substr for a position past the end.
            std::vector<std::string> lines = {"fake.test greets " +
                                              line->substr(std::min(line->size(), std::size_t{5}))};
            for (const auto& e : s.extensions) lines.push_back(e);
            if (sslCtx_ && !c.ssl) lines.push_back("STARTTLS");
            // A hyphen after the code announces more lines, so three lines go out as "250-",
            // "250-" and "250 ".
            for (std::size_t i = 0; i < lines.size(); ++i) c.Send((i + 1 < lines.size() ? "250-" : "250 ") + lines[i]);
        } else if (verb == "HELO") {
            c.Send("250 fake.test");
        } else if (verb == "STARTTLS" && sslCtx_ && !c.ssl) {
            // Still sent in plain text; the client begins the handshake after reading it.
            c.Send("220 2.0.0 ready to start TLS");
            if (!c.StartTls(static_cast<SSL_CTX*>(sslCtx_))) return;
        } else if (verb == "AUTH") {
            bool cancelled = false;
            // The script decides how many answers are read, and their content is not compared with
            // anything: apart from a cancelling "*", authResult settles the outcome. With no
            // challenges it follows the AUTH line directly.
            for (const auto& ch : s.challenges) {
                c.Send("334 " + Base64(ch));
                auto answer = c.ReadLine();
                if (!answer) return;
                if (*answer == "*") {
                    cancelled = true;
                    break;
                }
            }
            c.Send(cancelled ? "501 5.0.0 authentication cancelled" : s.authResult);
        } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
            // A new MAIL begins a new message, so recipients of the one before must not carry
            // over.
            if (verb == "MAIL") recipients.clear();
            if (verb == "RCPT") {
                // "RCPT TO:<box>" records "box"; without a bracketed address nothing is recorded,
                // though the reply is the same.
                const auto open = line->find('<'), close = line->rfind('>');
                if (open != std::string::npos && close != std::string::npos && close > open)
                    recipients.push_back(line->substr(open + 1, close - open - 1));
            }
            c.Send("250 2.1.0 ok");
        } else if (verb == "DATA") {
            c.Send("354 end data with <CR><LF>.<CR><LF>");
            bool ended = false;
            std::string text;
            while (auto data = c.ReadLine()) {
                if (*data == ".") {
                    ended = true;
                    break;
                }
                // Undoes SMTP's dot stuffing: a line sent as "..x" is stored as ".x". Lines are
                // joined with a bare LF.
                text += (data->starts_with("..") ? data->substr(1) : *data) + "\n";
            }
            if (!ended || s.dropAt == ".") return;
            // Sleeps in short steps so that stopping the server also cuts the delay short.
            for (auto until = std::chrono::steady_clock::now() + s.dataDelay;
                 std::chrono::steady_clock::now() < until && !stop_;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bool refused = false;
            {
                std::lock_guard lock(mu_);
                // The count runs across sessions: with refusedMails at 2 the first two messages
                // see 0 and 1 and are refused, the third sees 2 and passes.
                refused = mailsEnded_++ < s.refusedMails;
                // A scripted reply to the final dot keeps the message out of the list, whatever
                // that reply says. Recording comes before the answer, so a client that has read
                // the 250 can rely on the mail being there.
                if (!refused && s.replies.find(".") == s.replies.end())
                    received_.push_back({recipients, std::move(text)});
            }
            cv_.notify_all();
            auto it = s.replies.find(".");
            c.Send(refused                 ? "451 4.3.0 try again later"
                   : it != s.replies.end() ? it->second
                                           : "250 2.0.0 queued as 1");
        } else if (verb == "QUIT") {
            c.Send("221 2.0.0 bye");
            return;
        } else {
            // STARTTLS also ends up here when there is no certificate or TLS is already on.
            c.Send("500 5.5.1 unknown command");
        }
    }
}

bool FakeSmtpServer::WaitSessionsDone() {
    std::unique_lock lock(mu_);
    // True at once when no session has been accepted; false when one is still running after five
    // seconds.
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return finished_ >= accepted_.load(); });
}

std::vector<std::string> FakeSmtpServer::Lines() {
    // WaitSessionsDone takes the mutex itself, so it must be called before the lock below.
    if (!WaitSessionsDone()) throw std::runtime_error("fake smtp: session still running");
    std::lock_guard lock(mu_);
    return SplitCrlf(transcript_);
}

std::string FakeSmtpServer::TlsServerName() {
    if (!WaitSessionsDone()) throw std::runtime_error("fake smtp: session still running");
    std::lock_guard lock(mu_);
    return serverName_;
}

std::vector<std::int64_t> ThingLinks(const ReceivedMail& m) {
    std::vector<std::int64_t> ids;
    static const std::regex link("/#/things/([0-9]+)");
    // Ids come in order of appearance with repeats kept: "/#/things/12" adds 12.
    for (std::sregex_iterator it(m.data.begin(), m.data.end(), link), end; it != end; ++it)
        ids.push_back(std::stoll((*it)[1]));
    return ids;
}

std::vector<ReceivedMail> FakeSmtpServer::Received() {
    std::lock_guard lock(mu_);
    // A copy of what has arrived so far, without waiting for open sessions.
    return received_;
}

std::vector<ReceivedMail> FakeSmtpServer::WaitForMails(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // On a timeout the mails received so far are returned, so the caller has to check how many
    // there are.
    cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
    return received_;
}

std::vector<std::string> FakeSmtpServer::LinesOverTls() {
    if (!WaitSessionsDone()) throw std::runtime_error("fake smtp: session still running");
    std::lock_guard lock(mu_);
    // npos means that no STARTTLS has been accepted.
    if (tlsOffset_ == std::string::npos) return {};
    return SplitCrlf(transcript_.substr(tlsOffset_));
}

}  // namespace quorvalent::testing
