#include "internal/services/mailer/mailer.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <map>
#include <utility>

#include "internal/core/base64.h"
#include "internal/core/telemetry.h"
#include "internal/helpers/random.h"
#include "internal/helpers/text.h"

namespace quorvalent::services::mailer {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bounds what a broken or hostile server can make us buffer for one reply.
constexpr std::size_t kMaxReply = 64 * 1024;
constexpr std::string_view kHeloName = "localhost";

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Longest line RFC 5322 allows, without its CR LF.
constexpr std::size_t kMaxLine = 998;

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool HasLongLine(std::string_view s) {
    std::size_t run = 0;
    for (const char c : s) {
        run = (c == '\n' || c == '\r') ? 0 : run + 1;
        if (run > kMaxLine) return true;
    }
    return false;
}

// Quoted-printable (RFC 2045): for a body that the server may not take as it is (8-bit text
// without 8BITMIME, or a line too long for SMTP). Line breaks stay line breaks.
std::string QuotedPrintable(std::string_view body) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    std::size_t col = 0;
    const auto put = [&](std::string_view piece) {
        if (col + piece.size() > 75) {  // a soft break keeps each encoded line within 76
            out += "=\r\n";
            col = 0;
        }
        out += piece;
        col += piece.size();
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if (c == '\n') {
            out += "\r\n";
            col = 0;
            continue;
        }
        const bool lineEnd = i + 1 == body.size() || body[i + 1] == '\n' || body[i + 1] == '\r';
        // A dot at a line's start is encoded too, so that the dot-stuffing never meets one.
        if ((c >= 33 && c <= 126 && c != '=' && !(c == '.' && col == 0)) || ((c == ' ' || c == '\t') && !lineEnd)) {
            const char ch = static_cast<char>(c);
            put(std::string_view(&ch, 1));
        } else {
            const char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(enc, 3));
        }
    }
    return out;
}

// "Mon, 21 Dec 2026 19:52:06 +0000" (RFC 5322), in UTC.
std::string MailDate(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// Unique per mail: random letters and the time, at the sender's domain.
std::string MessageId(std::string_view from) {
    const auto at = from.rfind('@');
    const std::string_view domain =
        at == std::string_view::npos || at + 1 == from.size() ? "localhost" : from.substr(at + 1);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return "<" + std::to_string(now.count()) + "." + helpers::GenerateRandomString(20) + "@" + std::string(domain) +
           ">";
}

}  // namespace

std::string ComposeMessage(const std::vector<std::string>& to, std::string_view from, std::string_view subject,
                           std::string_view body, bool eightBitOk, std::chrono::system_clock::time_point now) {
    // 7bit when it is plain ASCII in short lines; 8bit when the server takes 8-bit text and
    // the lines are short; quoted-printable otherwise.
    const bool ascii = IsAscii(body);
    const bool longLine = HasLongLine(body);
    const char* encoding = (!longLine && ascii) ? "7bit" : (!longLine && eightBitOk) ? "8bit" : "quoted-printable";
    std::string msg;
    msg.reserve(body.size() + from.size() + subject.size() + 256);
    msg.append("Date: ").append(MailDate(now)).append("\r\n");
    msg.append("Message-ID: ").append(MessageId(from)).append("\r\n");
    msg.append("To: ");
    for (std::size_t i = 0; i < to.size(); ++i) msg.append(i > 0 ? ", " : "").append(to[i]);
    msg.append("\r\n");
    msg.append("From: ").append(from).append("\r\n");
    msg.append("Subject: ").append(subject).append("\r\n");
    msg.append("MIME-Version: 1.0\r\n");
    msg.append("Content-Type: text/plain; charset=\"UTF-8\"\r\n");
    msg.append("Content-Transfer-Encoding: ").append(encoding).append("\r\n\r\n");
    if (std::string_view(encoding) == "quoted-printable") msg.append(QuotedPrintable(body));
    else msg.append(body);
    msg.append("\r\n");
    return msg;
}

namespace {

// The DATA payload: bare LF becomes CR LF, a dot at the start of a line is doubled, so no line
// of the body can end the data early; then the line ".".
std::string DotStuff(std::string_view msg) {
    std::string out;
    out.reserve(msg.size() + msg.size() / 32 + 8);
    bool lineStart = true;
    char prev = 0;
    for (const char ch : msg) {
        if (lineStart && ch == '.') out += '.';
        if (ch == '\n' && prev != '\r') out += '\r';
        out += ch;
        lineStart = ch == '\n';
        prev = ch;
    }
    if (!lineStart) out += "\r\n";
    out += ".\r\n";
    return out;
}

std::string DurationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // texts after the code

    std::string Text() const {
        std::string t;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) t += '\n';
            t += lines[i];
        }
        return t;
    }
    std::string ToString() const { return std::to_string(code) + " " + Text(); }
};

// What one send needs, copied so that the exchange does not depend on its caller's lifetime.
struct Job {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::vector<std::string> to;
    std::string subject;
    std::string body;
    std::chrono::milliseconds timeout;
};

// One SMTP connection. Lives on a strand, so the time-out handler never races the exchange.
class Conn {
public:
    Conn(const asio::strand<asio::any_io_executor>& ex, ssl::context& ctx)
        : resolver_(ex),
          stream_(ex, ctx),
          timer_(ex) {}

    void Arm(std::chrono::milliseconds timeout, const std::shared_ptr<Conn>& self) {
        timeout_ = timeout;
        timer_.expires_after(timeout);
        timer_.async_wait([weak = std::weak_ptr<Conn>(self)](error_code ec) {
            if (ec) return;
            if (auto c = weak.lock()) {
                // Closing the socket fails whatever operation is waiting on it.
                c->timedOut_ = true;
                c->resolver_.cancel();
                error_code ignored;
                c->stream_.next_layer().close(ignored);
            }
        });
    }

    void Close() {
        timer_.cancel();
        error_code ignored;
        stream_.next_layer().close(ignored);
    }

    asio::awaitable<Status> Connect(const std::string& host, const std::string& port) {
        const std::string where = "smtp: dial tcp " + host + ":" + port + ": ";
        auto [rec, endpoints] = co_await resolver_.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
        if (rec) co_return Fail(IoError(where, rec));
        auto [cec, ep] =
            co_await asio::async_connect(stream_.next_layer(), endpoints, asio::as_tuple(asio::use_awaitable));
        if (cec) co_return Fail(IoError(where, cec));
        co_return Status{};
    }

    asio::awaitable<Status> StartTls(const std::string& host) {
        // Nothing the server sent in the clear may be read as if it came over TLS.
        buf_.clear();
        SSL* ssl = stream_.native_handle();
        error_code aec;
        (void)asio::ip::make_address(host, aec);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (!aec) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        }
        auto [ec] = co_await stream_.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (timedOut_) co_return Fail(TimeoutError());
            const long vr = SSL_get_verify_result(ssl);
            if (vr != X509_V_OK)
                co_return Fail(Error::Plain("smtp: tls: certificate of " + host +
                                            " not trusted: " + X509_verify_cert_error_string(vr)));
            co_return Fail(IoError("smtp: tls: ", ec));
        }
        tls_ = true;
        co_return Status{};
    }

    bool Tls() const { return tls_; }

    asio::awaitable<Status> Write(std::string data) {
        error_code ec;
        if (tls_) {
            std::tie(ec, std::ignore) =
                co_await asio::async_write(stream_, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
        } else {
            std::tie(ec, std::ignore) = co_await asio::async_write(stream_.next_layer(), asio::buffer(data),
                                                                   asio::as_tuple(asio::use_awaitable));
        }
        if (ec) co_return Fail(IoError("smtp: write: ", ec));
        co_return Status{};
    }

    // One reply, multi-line ("250-...") included.
    asio::awaitable<Result<Reply>> ReadReply() {
        Reply reply;
        std::size_t total = 0;
        for (;;) {
            error_code ec;
            std::size_t n = 0;
            auto dyn = asio::dynamic_buffer(buf_, kMaxReply);
            if (tls_) {
                std::tie(ec, n) =
                    co_await asio::async_read_until(stream_, dyn, '\n', asio::as_tuple(asio::use_awaitable));
            } else {
                std::tie(ec, n) = co_await asio::async_read_until(stream_.next_layer(), dyn, '\n',
                                                                  asio::as_tuple(asio::use_awaitable));
            }
            if (ec == asio::error::not_found) co_return Fail(Error::Plain("smtp: reply line too long"));
            if (ec) co_return Fail(IoError("smtp: read: ", ec));
            std::string line = buf_.substr(0, n - 1);
            buf_.erase(0, n);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            total += n;
            if (total > kMaxReply) co_return Fail(Error::Plain("smtp: reply too long"));

            const bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                std::isdigit(static_cast<unsigned char>(line[1])) &&
                                std::isdigit(static_cast<unsigned char>(line[2]));
            if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                co_return Fail(Error::Plain("smtp: malformed reply: " + line));
            const int code = std::stoi(line.substr(0, 3));
            if (!reply.lines.empty() && code != reply.code)
                co_return Fail(Error::Plain("smtp: malformed reply: " + line));
            reply.code = code;
            reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
            if (line.size() <= 3 || line[3] == ' ') co_return reply;
        }
    }

    asio::awaitable<Result<Reply>> Cmd(std::string line) {
        if (auto w = co_await Write(line + "\r\n"); !w) co_return Fail(w.error());
        co_return co_await ReadReply();
    }

    // For the polite ends of a failed exchange: the outcome no longer matters.
    asio::awaitable<void> CmdIgnoringReply(std::string line) { (void)co_await Cmd(std::move(line)); }

    Error IoError(const std::string& where, const error_code& ec) const {
        if (timedOut_) return TimeoutError();
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated)
            return Error::Plain(where + "connection closed by the mail server");
        return Error::Plain(where + ec.message());
    }

    Error TimeoutError() const {
        return Error::Plain("smtp: the mail exchange did not finish within " + DurationText(timeout_));
    }

private:
    tcp::resolver resolver_;
    ssl::stream<tcp::socket> stream_;
    asio::steady_timer timer_;
    std::string buf_;
    std::chrono::milliseconds timeout_{};
    bool tls_ = false;
    bool timedOut_ = false;
};

using Extensions = std::map<std::string, std::string>;

// The EHLO reply's lines after the first: a keyword and its parameters.
Extensions ParseExtensions(const Reply& r) {
    Extensions ext;
    for (std::size_t i = 1; i < r.lines.size(); ++i) {
        const auto& l = r.lines[i];
        const auto sp = l.find(' ');
        ext[helpers::ToUpper(l.substr(0, sp))] = sp == std::string::npos ? std::string() : l.substr(sp + 1);
    }
    return ext;
}

std::vector<std::string> SplitBlank(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto j = s.find(' ', i);
        const auto part = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (!part.empty()) out.push_back(part);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

Error Refused(std::string_view what, const Reply& r) {
    return Error::Plain("smtp: " + std::string(what) + ": " + r.ToString());
}

// The LOGIN exchange. On any failure the exchange is cancelled with "*" and the session ended.
asio::awaitable<Status> Login(Conn& c, const LoginAuth& auth, const ServerInfo& info) {
    auto start = auth.Start(info);
    if (!start) {
        co_await c.CmdIgnoringReply("QUIT");
        co_return Fail(start.error());
    }
    std::string cmd = "AUTH " + start->mechanism;
    if (start->initialResponse) cmd += " " + base64::Encode(*start->initialResponse);
    auto reply = co_await c.Cmd(cmd);
    while (reply) {
        Result<std::optional<std::string>> next = std::nullopt;
        if (reply->code == 334) {
            auto decoded = base64::Decode(helpers::TrimSpace(reply->Text()));
            if (!decoded) next = Fail(Error::Plain("smtp: challenge is not base64: " + reply->Text()));
            else next = auth.Next(*decoded, true);
        } else if (reply->code == 235) {
            next = auth.Next(reply->Text(), false);
        } else {
            next = Fail(Refused("AUTH", *reply));
        }
        if (!next) {
            co_await c.CmdIgnoringReply("*");
            co_await c.CmdIgnoringReply("QUIT");
            co_return Fail(next.error());
        }
        if (!*next) co_return Status{};
        reply = co_await c.Cmd(base64::Encode(**next));
    }
    co_return Fail(reply.error());
}

asio::awaitable<Status> Exchange(Conn& c, const Job& job) {
    if (auto s = co_await c.Connect(job.host, job.port); !s) co_return s;
    auto greeting = co_await c.ReadReply();
    if (!greeting) co_return Fail(greeting.error());
    if (greeting->code != 220) co_return Fail(Refused("greeting", *greeting));

    std::optional<Extensions> ext;  // set only when EHLO was accepted
    auto hello = co_await c.Cmd("EHLO " + std::string(kHeloName));
    if (!hello) co_return Fail(hello.error());
    if (hello->code == 250) {
        ext = ParseExtensions(*hello);
    } else {
        hello = co_await c.Cmd("HELO " + std::string(kHeloName));
        if (!hello) co_return Fail(hello.error());
        if (hello->code != 250) co_return Fail(Refused("HELO", *hello));
    }

    if (ext && ext->contains("STARTTLS")) {
        auto r = co_await c.Cmd("STARTTLS");
        if (!r) co_return Fail(r.error());
        if (r->code != 220) co_return Fail(Refused("STARTTLS", *r));
        if (auto s = co_await c.StartTls(job.host); !s) co_return s;
        r = co_await c.Cmd("EHLO " + std::string(kHeloName));
        if (!r) co_return Fail(r.error());
        if (r->code != 250) co_return Fail(Refused("EHLO", *r));
        ext = ParseExtensions(*r);
    }

    if (ext) {
        const auto it = ext->find("AUTH");
        if (it == ext->end()) co_return Fail(Error::Plain("smtp: server doesn't support AUTH"));
        const ServerInfo info{job.host, c.Tls(), SplitBlank(it->second)};
        if (auto s = co_await Login(c, GetMailerAuth(job.user, job.password), info); !s) co_return s;
    }

    std::string mail = "MAIL FROM:<" + job.user + ">";
    if (ext && ext->contains("8BITMIME")) mail += " BODY=8BITMIME";
    if (ext && ext->contains("SMTPUTF8")) mail += " SMTPUTF8";
    auto r = co_await c.Cmd(mail);
    if (!r) co_return Fail(r.error());
    if (r->code != 250) co_return Fail(Refused("MAIL FROM", *r));

    for (const auto& to : job.to) {
        r = co_await c.Cmd("RCPT TO:<" + to + ">");
        if (!r) co_return Fail(r.error());
        if (r->code / 10 != 25) co_return Fail(Refused("RCPT TO <" + to + ">", *r));
    }

    r = co_await c.Cmd("DATA");
    if (!r) co_return Fail(r.error());
    if (r->code != 354) co_return Fail(Refused("DATA", *r));
    // Composed once the server's extensions are known: they decide the transfer encoding.
    const auto message = ComposeMessage(job.to, job.user, job.subject, job.body, ext && ext->contains("8BITMIME"),
                                        std::chrono::system_clock::now());
    if (auto w = co_await c.Write(DotStuff(message)); !w) co_return w;
    r = co_await c.ReadReply();
    if (!r) co_return Fail(r.error());
    if (r->code != 250) co_return Fail(Refused("data", *r));

    r = co_await c.Cmd("QUIT");
    if (!r) co_return Fail(r.error());
    if (r->code != 221) co_return Fail(Refused("QUIT", *r));
    co_return Status{};
}

// Runs on the connection's strand from start to end, so the clean-up cannot race the timer.
asio::awaitable<Status> Run(std::shared_ptr<Conn> c, std::shared_ptr<const Job> job) {
    c->Arm(job->timeout, c);
    Status result;
    try {
        result = co_await Exchange(*c, *job);
    } catch (const std::exception& e) {
        result = Fail(Error::Plain(std::string("smtp: ") + e.what()));
    }
    c->Close();
    co_return result;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    if (helpers::IEquals(host, "localhost")) return true;
    error_code ec;
    const auto addr = asio::ip::make_address(std::string(host), ec);
    return !ec && addr.is_loopback();
}

Result<AuthStart> LoginAuth::Start(const ServerInfo& server) const {
    if (!server.tls && !IsLoopbackHost(server.name))
        return Fail(Error::Plain("smtp: refusing to log in to " + server.name + " over an unencrypted connection"));
    return AuthStart{"LOGIN", std::nullopt};
}

Result<std::optional<std::string>> LoginAuth::Next(std::string_view challenge, bool more) const {
    if (!more) return std::nullopt;
    std::string c = helpers::ToLower(helpers::TrimSpace(challenge));
    if (!c.empty() && c.back() == ':') c.pop_back();
    if (c == "username") return std::optional<std::string>(username_);
    if (c == "password") return std::optional<std::string>(password_);
    return Fail(Error::Plain("unexpected server challenge: " + c));
}

LoginAuth GetMailerAuth(std::string user, std::string password) {
    return LoginAuth(std::move(user), std::move(password));
}

SmtpMailer::SmtpMailer(const Settings& s) : timeout_(s.timeout) {
    auto trim = [](std::string_view v) { return std::string(helpers::TrimSpace(v)); };
    Settings t{trim(s.host), trim(s.port), trim(s.user), trim(s.password), s.timeout};
    if (t.host.empty() || t.port.empty() || t.user.empty() || t.password.empty()) return;
    isEnabled = true;
    host = std::move(t.host);
    port = std::move(t.port);
    user = std::move(t.user);
    password = std::move(t.password);
    try {
        tls_ = std::make_shared<ssl::context>(ssl::context::tls_client);
        tls_->set_default_verify_paths();
        tls_->set_verify_mode(ssl::verify_peer);
    } catch (const std::exception&) {
        // Reported by every send: without a TLS context no connection can be set up.
        tls_.reset();
    }
}

SmtpMailer::~SmtpMailer() = default;

asio::awaitable<Status> SmtpMailer::Send(std::string to, std::string subject, std::string body) {
    std::vector<std::string> one;
    one.push_back(std::move(to));
    co_return co_await SendToAll(std::move(one), std::move(subject), std::move(body));
}

asio::awaitable<Status> SmtpMailer::SendToAll(std::vector<std::string> to, std::string subject, std::string body) {
    if (!isEnabled) co_return Status{};
    auto sent = co_await Deliver(std::move(to), std::move(subject), std::move(body));
    telemetry::Add(sent ? telemetry::Counter::MailsSent : telemetry::Counter::MailsFailed);
    co_return sent;
}

asio::awaitable<Status> SmtpMailer::Deliver(std::vector<std::string> to, std::string subject, std::string body) {
    if (to.empty()) co_return Fail(Error::Plain("smtp: no recipient"));
    bool lineBreak = HasLineBreak(user);
    for (const auto& t : to) lineBreak = lineBreak || HasLineBreak(t);
    if (lineBreak) co_return Fail(Error::Plain("smtp: A line must not contain CR or LF"));
    if (!tls_) co_return Fail(Error::Plain("smtp: cannot set up TLS"));
    auto job = std::make_shared<Job>();
    *job = Job{host, port, user, password, std::move(to), std::move(subject), std::move(body), timeout_};
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto conn = std::make_shared<Conn>(strand, *tls_);
    try {
        co_return co_await asio::co_spawn(strand, Run(conn, std::move(job)), asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return Fail(Error::Plain(std::string("smtp: ") + e.what()));
    }
}

Result<std::unique_ptr<interfaces::Mailer>> Init(const interfaces::Env& env) {
    return std::make_unique<SmtpMailer>(
        Settings{env.GetSMTPHost(), env.GetSMTPPort(), env.GetSMTPUser(), env.GetSMTPPassword(), kDefaultTimeout});
}

}  // namespace quorvalent::services::mailer
