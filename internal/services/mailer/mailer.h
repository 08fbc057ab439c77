#pragma once
// Error mails over SMTP: one connection per mail, STARTTLS when the server offers it, the LOGIN
// exchange for the login. Asynchronous on the caller's io_context, and bounded in time so that a
// dead mail server never holds the sender of error mails (digest.h).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace quorvalent::services::mailer {

// The longest a whole send (resolve, connect, TLS, every command) may take.
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

struct Settings {
    std::string host;
    std::string port;
    std::string user;  // login name and sender address
    std::string password;
    std::chrono::milliseconds timeout = kDefaultTimeout;
};

// What the client knows about the server when the login starts.
struct ServerInfo {
    std::string name;               // the host as configured
    bool tls = false;               // the connection runs over TLS
    std::vector<std::string> auth;  // mechanisms listed after AUTH
};

struct AuthStart {
    std::string mechanism;
    std::optional<std::string> initialResponse;
};

// True for "localhost" and for addresses in 127.0.0.0/8 or ::1: the only hosts a password may
// travel to in the clear.
bool IsLoopbackHost(std::string_view host);

// The LOGIN authenticator: answers the "username" and "password" challenges.
class LoginAuth {
public:
    LoginAuth(std::string username, std::string password)
        : username_(std::move(username)),
          password_(std::move(password)) {}

    // Refuses to start over a plain connection to anything but the local machine.
    Result<AuthStart> Start(const ServerInfo& server) const;
    // The answer to a decoded challenge; none once the server expects nothing more.
    Result<std::optional<std::string>> Next(std::string_view challenge, bool more) const;

private:
    std::string username_;
    std::string password_;
};

LoginAuth GetMailerAuth(std::string user, std::string password);

// The message as handed to DATA (before dot-stuffing): Date, Message-ID, To, From, Subject,
// MIME-Version, Content-Type and Content-Transfer-Encoding, then the body. `eightBitOk`: the
// server offered 8BITMIME.
std::string ComposeMessage(const std::vector<std::string>& to, std::string_view from, std::string_view subject,
                           std::string_view body, bool eightBitOk, std::chrono::system_clock::time_point now);

class SmtpMailer final : public interfaces::Mailer {
public:
    // Trims the four texts; mail is switched on only when none of them is empty.
    explicit SmtpMailer(const Settings& settings);
    ~SmtpMailer() override;

    boost::asio::awaitable<Status> Send(std::string to, std::string subject, std::string body) override;
    boost::asio::awaitable<Status> SendToAll(std::vector<std::string> to, std::string subject,
                                             std::string body) override;

    bool IsEnabled() const override { return isEnabled; }

private:
    // One mail, counted for the metrics by SendToAll.
    boost::asio::awaitable<Status> Deliver(std::vector<std::string> to, std::string subject, std::string body);

    bool isEnabled = false;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::chrono::milliseconds timeout_;
    // Built once: loading the system's roots for every mail would be wasted work.
    std::shared_ptr<boost::asio::ssl::context> tls_;
};

// Never fails: blank settings switch mail off.
Result<std::unique_ptr<interfaces::Mailer>> Init(const interfaces::Env& env);

}  // namespace quorvalent::services::mailer
