// The error mailer against a scripted SMTP server on loopback.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "internal/interfaces/env.h"
#include "internal/services/env/env.h"
#include "internal/services/mailer/digest.h"
#include "internal/services/mailer/mailer.h"
#include "support/fake_smtp.h"

namespace {

namespace asio = boost::asio;
namespace mailer = quorvalent::services::mailer;
using quorvalent::Status;
using quorvalent::testing::FakeSmtpScript;
using quorvalent::testing::FakeSmtpServer;
using quorvalent::testing::TestCertificate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kUser = "robot@example.com";
constexpr const char* kUser64 = "cm9ib3RAZXhhbXBsZS5jb20=";
constexpr const char* kPassword = "s3cret pw";
constexpr const char* kPassword64 = "czNjcmV0IHB3";
constexpr const char* kTo = "ops@example.com";

// The configuration with the four SMTP settings, as the mailer reads them.
std::unique_ptr<quorvalent::interfaces::Env> SmtpEnv(std::string host, std::string port, std::string user,
                                                     std::string password) {
    return *quorvalent::services::env::FromValues(
        {{"SMTP_HOST", host}, {"SMTP_PORT", port}, {"SMTP_USER", user}, {"SMTP_PASSWORD", password}});
}

mailer::Settings SettingsFor(const FakeSmtpServer& server, std::string host = "127.0.0.1",
                             std::chrono::milliseconds timeout = 5s) {
    return {std::move(host), server.PortText(), kUser, kPassword, timeout};
}

Status SendNow(quorvalent::interfaces::Mailer& m, const std::string& to = kTo, const std::string& body = "boom") {
    asio::io_context ioc;
    auto done = asio::co_spawn(ioc, m.Send(to, "AUTO - Quorvalent error", body), asio::use_future);
    ioc.run();
    return done.get();
}

std::string ErrorText(const Status& s) { return s ? std::string() : s.error().message; }

// A port on which nothing listens.
std::string ClosedPort() {
    asio::io_context ioc;
    asio::ip::tcp::acceptor acc(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acc.local_endpoint().port();
    acc.close();
    return std::to_string(port);
}

// An IPv4 address of this machine outside 127.0.0.0/8, if it has one.
std::optional<std::string> NonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (auto* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
        if (std::string(buf).rfind("127.", 0) != 0) found = buf;
    }
    freeifaddrs(list);
    return found;
}

// --- switching on -------------------------------------------------------------------------

TEST(MailerSettings, AnyBlankSettingSwitchesMailOffWithoutConnecting) {
    FakeSmtpServer server({});
    const std::string port = server.PortText();
    struct Case {
        std::string host, port, user, password;
    };
    const Case cases[] = {
        {"", port, kUser, kPassword},   {"127.0.0.1", " ", kUser, kPassword}, {"127.0.0.1", port, "\t", kPassword},
        {"127.0.0.1", port, kUser, ""}, {"127.0.0.1", port, kUser, "  "},
    };
    for (const auto& c : cases) {
        auto env = SmtpEnv(c.host, c.port, c.user, c.password);
        auto m = mailer::Init(*env);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(SendNow(**m).has_value());
    }
    EXPECT_EQ(server.Connections(), 0);
}

// --- the exchange ---------------------------------------------------------------------------

TEST(MailerExchange, SendsTheWholeMailWithTrimmedSettings) {
    FakeSmtpServer server({});
    // Reached as "localhost", the plain connection may carry the login.
    auto env = SmtpEnv("  localhost ", " " + server.PortText() + " ", std::string(" ") + kUser + "\t",
                       std::string(" ") + kPassword + " ");
    auto m = mailer::Init(*env);
    ASSERT_TRUE(m.has_value());
    const auto st = SendNow(**m, kTo,
                            "first line\n.leading dot\r\n..two dots\nGr\xc3\xb6\xc3\x9f"
                            "e .\n.");
    ASSERT_TRUE(st.has_value()) << ErrorText(st);
    EXPECT_THAT(server.Lines(),
                ElementsAre("EHLO localhost", "AUTH LOGIN", kUser64, kPassword64,
                            "MAIL FROM:<robot@example.com> BODY=8BITMIME SMTPUTF8", "RCPT TO:<ops@example.com>", "DATA",
                            MatchesRegex("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} \\+0000"),
                            MatchesRegex("Message-ID: <[0-9]+\\.[A-Za-z0-9]{20}@example\\.com>"), "To: ops@example.com",
                            "From: robot@example.com", "Subject: AUTO - Quorvalent error", "MIME-Version: 1.0",
                            "Content-Type: text/plain; charset=\"UTF-8\"", "Content-Transfer-Encoding: 8bit", "",
                            "first line", "..leading dot", "...two dots",
                            "Gr\xc3\xb6\xc3\x9f"
                            "e .",
                            "..", ".", "QUIT"));
}

// Decodes quoted-printable as a mail reader does: soft breaks joined, =XX turned into the byte.
std::string DecodeQuotedPrintable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && s.substr(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (s[i] == '=' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Each body gets the encoding that the server takes as it is: every encoded line within SMTP's
// limit, and the text that a reader decodes is the body sent.
TEST(MailerMessage, TransferEncodingFitsTheBodyAndTheServer) {
    struct Case {
        const char* name;
        std::string body;
        bool eightBit;
        const char* encoding;
    };
    const Case cases[] = {
        {"ascii", "plain text\nsecond line", false, "7bit"},
        {"utf-8, server takes 8 bits",
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         true, "8bit"},
        {"utf-8, server does not",
         "Gr\xc3\xb6\xc3\x9f"
         "e = 1\n.dot ",
         false, "quoted-printable"},
        {"a line over 998 bytes", std::string(3000, 'x') + "\nend", true, "quoted-printable"},
    };
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + 19h + 52min + 6s;
    for (const auto& c : cases) {
        const auto msg = mailer::ComposeMessage({kTo}, kUser, "Subject", c.body, c.eightBit, now);
        const auto split = msg.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << c.name;
        const auto head = msg.substr(0, split + 2), body = msg.substr(split + 4);
        EXPECT_THAT(head, HasSubstr("Date: Mon, 21 Dec 2026 19:52:06 +0000\r\n")) << c.name;
        EXPECT_THAT(head, HasSubstr("MIME-Version: 1.0\r\n")) << c.name;
        EXPECT_THAT(head, HasSubstr(std::string("Content-Transfer-Encoding: ") + c.encoding + "\r\n")) << c.name;
        std::size_t longest = 0, start = 0;
        for (std::size_t at; (at = body.find("\r\n", start)) != std::string::npos; start = at + 2)
            longest = std::max(longest, at - start);
        EXPECT_LE(longest, std::string_view(c.encoding) == "quoted-printable" ? 76u : 998u) << c.name;
        const std::string sent = body.substr(0, body.size() - 2);  // the closing CR LF
        if (std::string_view(c.encoding) == "quoted-printable") {
            EXPECT_EQ(DecodeQuotedPrintable(sent), c.body) << c.name;
            EXPECT_TRUE(
                std::all_of(sent.begin(), sent.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
        } else {
            EXPECT_EQ(sent, c.body) << c.name;
        }
    }
    // Two mails never share a Message-ID.
    EXPECT_NE(mailer::ComposeMessage({kTo}, kUser, "s", "b", true, now).substr(0, 120),
              mailer::ComposeMessage({kTo}, kUser, "s", "b", true, now).substr(0, 120));
}

// One mail to several addresses: one RCPT each, all in the To header; a refused address fails the
// whole mail before its data, so that no one gets a mail that counts as not sent.
TEST(MailerExchange, OneMailToSeveralRecipientsOrToNone) {
    const std::vector<std::string> to = {"ann@example.com", "bob@example.com"};
    const auto send = [&](FakeSmtpServer& server) {
        mailer::SmtpMailer m(SettingsFor(server));
        asio::io_context ioc;
        auto done = asio::co_spawn(ioc, m.SendToAll(to, "Reminders", "due"), asio::use_future);
        ioc.run();
        return done.get();
    };
    FakeSmtpServer server({});
    const auto st = send(server);
    ASSERT_TRUE(st.has_value()) << ErrorText(st);
    EXPECT_THAT(server.Lines(), ::testing::IsSupersetOf({"RCPT TO:<ann@example.com>", "RCPT TO:<bob@example.com>",
                                                         "To: ann@example.com, bob@example.com"}));
    EXPECT_EQ(server.Received().size(), 1u);

    FakeSmtpScript refusing;
    refusing.replies["RCPT"] = "550 5.1.1 no such user";
    FakeSmtpServer strict(refusing);
    const auto refused = send(strict);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().message, HasSubstr("RCPT TO <ann@example.com>: 550 5.1.1 no such user"));
    EXPECT_THAT(strict.Lines(), Not(::testing::Contains("DATA")));
}

TEST(MailerExchange, EnvelopeFollowsWhatTheServerOffers) {
    struct Case {
        const char* name;
        bool refuseEhlo;
        std::vector<std::string> extensions;
        std::vector<std::string> expected;  // up to and including MAIL FROM
    };
    const Case cases[] = {
        {"login only",
         false,
         {"AUTH LOGIN"},
         {"EHLO localhost", "AUTH LOGIN", kUser64, kPassword64, "MAIL FROM:<robot@example.com>"}},
        {"8bit",
         false,
         {"8BITMIME", "AUTH PLAIN"},
         {"EHLO localhost", "AUTH LOGIN", kUser64, kPassword64, "MAIL FROM:<robot@example.com> BODY=8BITMIME"}},
        {"utf8",
         false,
         {"SMTPUTF8", "auth LOGIN"},
         {"EHLO localhost", "AUTH LOGIN", kUser64, kPassword64, "MAIL FROM:<robot@example.com> SMTPUTF8"}},
        // Only HELO works: no extensions, hence no login.
        {"helo",
         true,
         {"8BITMIME", "AUTH LOGIN"},
         {"EHLO localhost", "HELO localhost", "MAIL FROM:<robot@example.com>"}},
    };
    for (const auto& c : cases) {
        FakeSmtpScript script;
        script.refuseEhlo = c.refuseEhlo;
        script.extensions = c.extensions;
        FakeSmtpServer server(script);
        mailer::SmtpMailer m(SettingsFor(server));
        const auto st = SendNow(m);
        ASSERT_TRUE(st.has_value()) << c.name << ": " << ErrorText(st);
        auto lines = server.Lines();
        ASSERT_GT(lines.size(), c.expected.size()) << c.name;
        lines.resize(c.expected.size());
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST(MailerExchange, LoginFailuresStopBeforeTheEnvelope) {
    struct Case {
        const char* name;
        std::vector<std::string> challenges;
        std::vector<std::string> extensions;
        std::string authResult;
        std::string error;
        std::vector<std::string> expected;
    };
    const std::string ok = "235 2.7.0 ok";
    const Case cases[] = {
        {"odd challenge",
         {"User Name:"},
         {"AUTH LOGIN"},
         ok,
         "unexpected server challenge: user name",
         {"EHLO localhost", "AUTH LOGIN", "*", "QUIT"}},
        {"refused",
         {"Username:", "Password:"},
         {"AUTH LOGIN"},
         "535 5.7.8 bad credentials",
         "535 5.7.8 bad credentials",
         {"EHLO localhost", "AUTH LOGIN", kUser64, kPassword64, "*", "QUIT"}},
        {"no auth", {}, {"8BITMIME"}, ok, "smtp: server doesn't support AUTH", {"EHLO localhost"}},
    };
    for (const auto& c : cases) {
        FakeSmtpScript script;
        script.challenges = c.challenges;
        script.extensions = c.extensions;
        script.authResult = c.authResult;
        FakeSmtpServer server(script);
        mailer::SmtpMailer m(SettingsFor(server));
        const auto st = SendNow(m);
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_THAT(st.error().message, HasSubstr(c.error)) << c.name;
        EXPECT_EQ(server.Lines(), c.expected) << c.name;
    }
}

TEST(MailerExchange, UnexpectedRepliesEndTheSendWithTheServersText) {
    struct Case {
        std::string at;     // the verb whose reply is replaced, or "greeting"
        std::string reply;  // may be multi-line
        std::string error;  // empty: the send succeeds
        std::string lastLine;
    };
    const Case cases[] = {
        {"greeting", "554 5.3.2 not now", "554 5.3.2 not now", ""},
        {"MAIL", "550 5.7.1 sender rejected", "550 5.7.1 sender rejected",
         "MAIL FROM:<robot@example.com> BODY=8BITMIME SMTPUTF8"},
        {"RCPT", "550-5.1.1 no such user\r\n550 5.1.1 try another", "550 5.1.1 no such user\n5.1.1 try another",
         "RCPT TO:<ops@example.com>"},
        {"RCPT", "251 2.1.5 will forward", "", "QUIT"},
        {"DATA", "554 5.5.1 no valid recipients", "554 5.5.1 no valid recipients", "DATA"},
        {".", "552 5.3.4 message too big", "552 5.3.4 message too big", "."},
        {"QUIT", "250 fine", "250 fine", "QUIT"},
        {"MAIL", "hello there", "smtp: malformed reply: hello there",
         "MAIL FROM:<robot@example.com> BODY=8BITMIME SMTPUTF8"},
    };
    for (const auto& c : cases) {
        FakeSmtpScript script;
        if (c.at == "greeting") script.greeting = c.reply;
        else script.replies[c.at] = c.reply;
        FakeSmtpServer server(script);
        mailer::SmtpMailer m(SettingsFor(server));
        const auto st = SendNow(m);
        if (c.error.empty()) {
            EXPECT_TRUE(st.has_value()) << c.at << ": " << ErrorText(st);
        } else {
            ASSERT_FALSE(st.has_value()) << c.at << " " << c.reply;
            EXPECT_THAT(st.error().message, HasSubstr(c.error)) << c.at;
        }
        const auto lines = server.Lines();
        if (c.lastLine.empty()) EXPECT_THAT(lines, IsEmpty());
        else EXPECT_THAT(lines, Not(IsEmpty()));
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), c.lastLine) << c.at;
        }
    }
}

// --- broken servers and bad input ------------------------------------------------------------

TEST(MailerFailures, BrokenServersEndTheSendWithinItsBound) {
    FakeSmtpScript silent;
    silent.greeting = "";
    FakeSmtpScript drops;
    drops.dropAt = "MAIL";
    FakeSmtpScript dropsInData;
    dropsInData.dropAt = ".";
    struct Case {
        const char* name;
        std::optional<FakeSmtpScript> script;  // none: nothing listens
        std::string error;
    };
    const Case cases[] = {
        {"refused", std::nullopt, "smtp: dial tcp 127.0.0.1:"},
        {"silent", silent, "smtp: the mail exchange did not finish within 300ms"},
        {"drops at MAIL", drops, "connection closed by the mail server"},
        {"drops after data", dropsInData, "connection closed by the mail server"},
    };
    for (const auto& c : cases) {
        std::optional<FakeSmtpServer> server;
        mailer::Settings settings{"127.0.0.1", ClosedPort(), kUser, kPassword, 300ms};
        if (c.script) {
            server.emplace(*c.script);
            settings.port = server->PortText();
        }
        mailer::SmtpMailer m(settings);
        const auto began = std::chrono::steady_clock::now();
        const auto st = SendNow(m);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_THAT(st.error().message, HasSubstr(c.error)) << c.name;
        EXPECT_LT(took, 3s) << c.name;
    }
}

TEST(MailerFailures, ASilentServerDoesNotHoldTheIoThread) {
    FakeSmtpScript silent;
    silent.greeting = "";
    FakeSmtpServer dead(silent);
    FakeSmtpServer alive({});
    mailer::SmtpMailer slow(SettingsFor(dead, "127.0.0.1", 2s));
    mailer::SmtpMailer fast(SettingsFor(alive));

    // One thread for both sends: the second can only finish first if the first waits asynchronously.
    asio::io_context ioc;
    std::vector<std::string> order;
    auto track = [&](mailer::SmtpMailer& m, std::string name) -> asio::awaitable<Status> {
        auto st = co_await m.Send(kTo, "AUTO - Quorvalent error", "boom");
        order.push_back(name);
        co_return st;
    };
    auto slowDone = asio::co_spawn(ioc, track(slow, "slow"), asio::use_future);
    auto fastDone = asio::co_spawn(ioc, track(fast, "fast"), asio::use_future);
    ioc.run();
    EXPECT_TRUE(fastDone.get().has_value());
    EXPECT_THAT(ErrorText(slowDone.get()), HasSubstr("did not finish within 2s"));
    EXPECT_THAT(order, ElementsAre("fast", "slow"));
}

TEST(MailerFailures, LineBreaksInAddressesFailBeforeConnecting) {
    FakeSmtpServer server({});
    struct Case {
        std::string user, to;
    };
    const Case cases[] = {
        {kUser, "ops@example.com\r\nRCPT TO:<evil@example.com>"},
        {kUser, "ops@example.com\n"},
        {"robot@exa\rmple.com", kTo},
    };
    for (const auto& c : cases) {
        mailer::SmtpMailer m({"127.0.0.1", server.PortText(), c.user, kPassword, 5s});
        EXPECT_EQ(ErrorText(SendNow(m, c.to)), "smtp: A line must not contain CR or LF");
    }
    EXPECT_EQ(server.Connections(), 0);
}

// --- the login and where it may go -------------------------------------------------------------

TEST(MailerAuth, AnswersChallengesByTheirReducedText) {
    const auto auth = mailer::GetMailerAuth("u@example.com", "pw");
    struct Case {
        std::string challenge;
        std::string answer;  // empty: refused with this error
        std::string error;
    };
    const Case cases[] = {
        {"Username:", "u@example.com", ""},
        {"  PASSWORD:\t", "pw", ""},
        {"username", "u@example.com", ""},
        {"user name", "", "unexpected server challenge: user name"},
        {"Password::", "", "unexpected server challenge: password:"},
        {"", "", "unexpected server challenge: "},
    };
    for (const auto& c : cases) {
        const auto r = auth.Next(c.challenge, true);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.challenge;
            EXPECT_EQ(r->value_or("<none>"), c.answer) << c.challenge;
        } else {
            ASSERT_FALSE(r.has_value()) << c.challenge;
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    // After the final 235 the server expects nothing more.
    const auto done = auth.Next("2.7.0 Authentication successful", false);
    ASSERT_TRUE(done.has_value());
    EXPECT_FALSE(done->has_value());
}

TEST(MailerAuth, PlainLoginOnlyToTheLocalMachine) {
    const auto auth = mailer::GetMailerAuth("u", "p");
    struct Case {
        std::string host;
        bool tls;
        bool allowed;
    };
    const Case cases[] = {
        {"localhost", false, true},
        {"LocalHost", false, true},
        {"127.0.0.1", false, true},
        {"127.45.6.7", false, true},
        {"::1", false, true},
        {"192.0.2.7", false, false},
        {"128.0.0.1", false, false},
        {"mail.example.com", false, false},
        {"localhost.example.com", false, false},
        {"::ffff:192.0.2.7", false, false},
        {"mail.example.com", true, true},
    };
    for (const auto& c : cases) {
        const auto r = auth.Start({c.host, c.tls, {"LOGIN"}});
        EXPECT_EQ(r.has_value(), c.allowed) << c.host << " tls=" << c.tls;
        if (r) {
            EXPECT_EQ(r->mechanism, "LOGIN");
            EXPECT_FALSE(r->initialResponse.has_value());
        } else {
            EXPECT_THAT(r.error().message, HasSubstr("unencrypted connection"));
        }
    }
}

TEST(MailerAuth, PasswordNeverTravelsInTheClearToAnotherHost) {
    const auto address = NonLoopbackAddress();
    if (!address) GTEST_SKIP() << "this machine has no address outside loopback";
    FakeSmtpServer server({}, nullptr, *address);
    mailer::SmtpMailer m(SettingsFor(server, *address));
    const auto st = SendNow(m);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().message, HasSubstr("unencrypted connection"));
    EXPECT_THAT(server.Lines(), ElementsAre("EHLO localhost", "QUIT"));
}

// --- STARTTLS ---------------------------------------------------------------------------------

class MailerTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trusted_ = new TestCertificate(quorvalent::testing::MakeTestCertificate("localhost", {"DNS:localhost"}));
        stranger_ = new TestCertificate(quorvalent::testing::MakeTestCertificate("localhost", {"DNS:localhost"}));
        // The only root the mailer's TLS context will trust besides the system directory.
        caFile_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("mailer_test_ca_" + std::to_string(::getpid()) + ".pem"));
        std::ofstream(*caFile_) << trusted_->certPem;
        ::setenv("SSL_CERT_FILE", caFile_->c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove(*caFile_);
        ::unsetenv("SSL_CERT_FILE");
        delete trusted_;
        delete stranger_;
        delete caFile_;
    }
    static inline TestCertificate* trusted_ = nullptr;
    static inline TestCertificate* stranger_ = nullptr;
    static inline std::filesystem::path* caFile_ = nullptr;
};

TEST_F(MailerTls, LogsInAndSendsOverTls) {
    FakeSmtpServer server({}, trusted_);
    mailer::SmtpMailer m(SettingsFor(server, "localhost"));
    const auto st = SendNow(m);
    ASSERT_TRUE(st.has_value()) << ErrorText(st);
    const auto all = server.Lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "EHLO localhost");
    EXPECT_EQ(all[1], "STARTTLS");
    const auto secure = server.LinesOverTls();
    EXPECT_EQ(all.size(), secure.size() + 2);
    ASSERT_GE(secure.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(secure.begin(), secure.begin() + 5),
                ElementsAre("EHLO localhost", "AUTH LOGIN", kUser64, kPassword64,
                            "MAIL FROM:<robot@example.com> BODY=8BITMIME SMTPUTF8"));
    EXPECT_EQ(secure.back(), "QUIT");
}

TEST_F(MailerTls, RefusesACertificateThatDoesNotProveTheHost) {
    struct Case {
        const char* name;
        const TestCertificate* cert;
        std::string host;
        std::string error;
    };
    const Case cases[] = {
        {"untrusted issuer", stranger_, "localhost", "certificate of localhost not trusted"},
        {"other name", trusted_, "127.0.0.1", "certificate of 127.0.0.1 not trusted: IP address mismatch"},
    };
    for (const auto& c : cases) {
        FakeSmtpServer server({}, c.cert);
        mailer::SmtpMailer m(SettingsFor(server, c.host));
        const auto st = SendNow(m);
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_THAT(st.error().message, HasSubstr(c.error)) << c.name;
        EXPECT_THAT(server.LinesOverTls(), IsEmpty()) << c.name;
        EXPECT_THAT(server.Lines(), ElementsAre("EHLO localhost", "STARTTLS")) << c.name;
    }
}

TEST_F(MailerTls, LogsInToAnotherHostOverTls) {
    const auto address = NonLoopbackAddress();
    if (!address) GTEST_SKIP() << "this machine has no address outside loopback";
    const auto cert = quorvalent::testing::MakeTestCertificate(*address, {"IP:" + *address});
    // Trust this one certificate only for this test.
    const auto ca = std::filesystem::temp_directory_path() / ("mailer_test_ip_" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca) << cert.certPem;
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    FakeSmtpServer server({}, &cert, *address);
    mailer::SmtpMailer m(SettingsFor(server, *address));
    ::setenv("SSL_CERT_FILE", caFile_->c_str(), 1);
    std::filesystem::remove(ca);
    const auto st = SendNow(m);
    ASSERT_TRUE(st.has_value()) << ErrorText(st);
    const auto secure = server.LinesOverTls();
    ASSERT_GE(secure.size(), 4u);
    EXPECT_EQ(secure[1], "AUTH LOGIN");
    EXPECT_EQ(secure[3], kPassword64);
}

// --- error mails in batches ---------------------------------------------------------------------

// An io_context served by its own thread, as a worker of the server is.
struct Worker {
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
    std::thread thread{[this] { ioc.run(); }};
    ~Worker() {
        ioc.stop();
        thread.join();
    }
};

// The bodies of the mails a server received, one text per mail, lines joined by "\n".
std::vector<std::string> Bodies(FakeSmtpServer& server) {
    std::vector<std::string> out;
    const auto lines = server.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "DATA") continue;
        std::size_t j = i + 1;
        while (j < lines.size() && !lines[j].empty()) ++j;  // the headers
        std::string body;
        for (++j; j < lines.size() && lines[j] != "."; ++j) body += (body.empty() ? "" : "\n") + lines[j];
        out.push_back(body);
        i = j;
    }
    return out;
}

// Waits until the server has accepted `n` connections; the time that took, or none.
std::optional<std::chrono::steady_clock::duration> WaitConnections(const FakeSmtpServer& server, int n,
                                                                   std::chrono::milliseconds limit = 3s) {
    const auto began = std::chrono::steady_clock::now();
    while (server.Connections() < n) {
        if (std::chrono::steady_clock::now() - began > limit) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return std::chrono::steady_clock::now() - began;
}

const ::testing::Matcher<std::string> kBatchHead(const std::string& count, const std::string& texts) {
    return ::testing::MatchesRegex(count + " internal errors from [0-9/]+ [0-9:]+ to [0-9/]+ [0-9:]+ \\(UTC\\), " +
                                   texts + ":");
}

TEST(ErrorDigest, MailsTheFirstErrorAtOnceAndTheRestTogetherAPeriodLater) {
    FakeSmtpServer server({});
    mailer::SmtpMailer m(SettingsFor(server));
    Worker worker;
    auto digest = mailer::ErrorDigest::Make(m, kTo, "AUTO - Quorvalent error", {.period = 600ms, .maxTexts = 3});

    // The period runs from the first mail, so it is measured from before the first report: the
    // poll below may notice that mail late on a busy machine.
    const auto first = std::chrono::steady_clock::now();
    digest->Report("the first", worker.ioc.get_executor());
    ASSERT_TRUE(WaitConnections(server, 1, 2s)) << "the first error is mailed at once";
    // A flood: seven errors, four texts, one of them past the bound of three texts.
    for (const char* text : {"a", "b", "a", "c", "a", "d", "b"}) digest->Report(text, worker.ioc.get_executor());
    const auto second = WaitConnections(server, 2);
    ASSERT_TRUE(second) << "the batch never went out";
    EXPECT_GE(std::chrono::steady_clock::now() - first, 600ms) << "two mails within one period";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.Connections(), 2) << "one mail for the whole flood";

    const auto bodies = Bodies(server);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "the first");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= bodies[1].size();) {
        const auto nl = std::min(bodies[1].find('\n', at), bodies[1].size());
        lines.push_back(bodies[1].substr(at, nl - at));
        at = nl + 1;
    }
    EXPECT_THAT(
        lines, ElementsAre(kBatchHead("7", "3 distinct texts"), "", "3 times: a", "", "2 times: b", "", "1 time: c", "",
                           "1 more error whose texts were not kept (one mail keeps at most 3 distinct texts)."));
}

// The first mail meets a server that accepts and never answers; what it carried goes out with
// the next one, together with what came meanwhile.
TEST(ErrorDigest, WhatASlowServerHeldUpGoesOutWithTheNextMail) {
    FakeSmtpScript firstSilent;
    firstSilent.silentSessions = 1;
    FakeSmtpServer server(firstSilent);
    mailer::SmtpMailer m(SettingsFor(server, "127.0.0.1", 300ms));
    Worker worker;
    auto digest = mailer::ErrorDigest::Make(m, kTo, "AUTO - Quorvalent error", {.period = 500ms});

    const auto began = std::chrono::steady_clock::now();
    digest->Report("held up", worker.ioc.get_executor());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms) << "reporting waited for the mail";
    ASSERT_TRUE(WaitConnections(server, 1, 2s));
    digest->Report("meanwhile", worker.ioc.get_executor());
    ASSERT_TRUE(WaitConnections(server, 2));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 450ms);

    const auto bodies = Bodies(server);  // the silent session carried no DATA
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_THAT(bodies[0], HasSubstr("1 time: held up\n\n1 time: meanwhile"));
    EXPECT_THAT(bodies[0].substr(0, bodies[0].find('\n')), kBatchHead("2", "2 distinct texts"));
}

}  // namespace
