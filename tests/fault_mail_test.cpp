// A mail server that accepts the connection and then never answers, while requests fail with
// 500: every failing request is answered at once, without waiting for the mail, and all of them
// together make one mail attempt, not one each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/v1/routes.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/photos.h"
#include "internal/models/models.h"
#include "internal/server/listener.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "internal/services/mailer/mailer.h"
#include "support/db.h"
#include "support/fake_smtp.h"
#include "support/http_client.h"
#include "support/test_server.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

constexpr auto kMailBound = 1500ms;

// The real container with its mailer swapped for one whose bound suits a test; the mailer is
// the real one, built from the same settings.
class ShortMailBound final : public interfaces::ServiceProvider {
public:
    ShortMailBound(std::unique_ptr<interfaces::ServiceProvider> inner, services::mailer::Settings mail)
        : inner_(std::move(inner)),
          mailer_(std::move(mail)) {}
    const interfaces::Env& GetEnvService() const override { return inner_->GetEnvService(); }
    const interfaces::Auth& GetAuthService() const override { return inner_->GetAuthService(); }
    interfaces::Mailer& GetMailerService() const override { return mailer_; }
    const interfaces::Photos& GetPhotoService() const override { return inner_->GetPhotoService(); }
    const interfaces::PlaceRepository& GetPlaceRepository() const override { return inner_->GetPlaceRepository(); }
    const interfaces::ThingRepository& GetThingRepository() const override { return inner_->GetThingRepository(); }
    const interfaces::TagRepository& GetTagRepository() const override { return inner_->GetTagRepository(); }
    const interfaces::PlaceThingRepository& GetPlaceThingRepository() const override {
        return inner_->GetPlaceThingRepository();
    }
    const interfaces::PlaceImageRepository& GetPlaceImageRepository() const override {
        return inner_->GetPlaceImageRepository();
    }
    const interfaces::ThingImageRepository& GetThingImageRepository() const override {
        return inner_->GetThingImageRepository();
    }
    const interfaces::ThingTagRepository& GetThingTagRepository() const override {
        return inner_->GetThingTagRepository();
    }
    const interfaces::UserRepository& GetUserRepository() const override { return inner_->GetUserRepository(); }
    const interfaces::ThingNotificationRepository& GetThingNotificationRepository() const override {
        return inner_->GetThingNotificationRepository();
    }
    const interfaces::ThingNotificationMailRepository& GetThingNotificationMailRepository() const override {
        return inner_->GetThingNotificationMailRepository();
    }
    const interfaces::FileRepository& GetFileRepository() const override { return inner_->GetFileRepository(); }

private:
    std::unique_ptr<interfaces::ServiceProvider> inner_;
    mutable services::mailer::SmtpMailer mailer_;
};

// Removes a scratch directory however the test ends.
struct ScratchDir {
    std::filesystem::path path;
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

struct Timed {
    HttpResponse response;
    std::chrono::steady_clock::duration took{};
    std::string error;  // the client's failure (no answer), if any
};

Timed TimedRequest(int port, const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body = {}) {
    Timed t;
    const auto began = std::chrono::steady_clock::now();
    try {
        std::vector<std::string> headers = {"Authorization: Bearer " + token};
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        t.response = Request(port, method, path, headers, body);
    } catch (const std::exception& e) {
        t.error = e.what();
    }
    t.took = std::chrono::steady_clock::now() - began;
    return t;
}

long long Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(DeadMailServer, FailingRequestsAreAnsweredWithoutWaitingForTheMail) {
    QV_REQUIRE_DB();
    const auto& db = *TestDatabase();

    FakeSmtpScript silent;
    silent.greeting = "";  // accepts the connection, then never says a word
    FakeSmtpServer smtp(silent);

    const std::map<std::string, std::string> config = {
        {"DB_HOST", db.host},
        {"DB_PORT", db.port},
        {"DB_NAME", db.dbname},
        {"DB_USER", db.user},
        {"DB_PASSWORD", db.password},
        {"DB_MAX_OPEN_CONNS", "4"},
        {"JWT_SECRET_KEY", "mail-fault-secret"},
        {"JWT_LIFETIME", "3600"},
        {"SMTP_HOST", "127.0.0.1"},
        {"SMTP_PORT", smtp.PortText()},
        {"SMTP_USER", "robot@example.test"},
        {"SMTP_PASSWORD", "pw"},
        {"ERRORS_EMAIL", "ops@example.test"},
    };
    auto env = services::env::FromValues(config);
    ASSERT_TRUE(env) << env.error().message;
    const fs::path publicDir = fs::temp_directory_path() / ("qv-mail-fault-" + std::to_string(::getpid()));
    fs::create_directories(publicDir / "files");
    const ScratchDir cleanup{publicDir};

    Workers workers(2);
    auto& first = workers.First();
    auto built = boost::asio::co_spawn(
        first, service_provider::InitWith(std::move(*env), publicDir, workers.Executors()), boost::asio::use_future);
    while (built.wait_for(0s) != std::future_status::ready) first.run_one();
    auto inner = built.get();
    ASSERT_TRUE(inner) << inner.error().message;
    first.restart();
    ShortMailBound sp(std::move(*inner), {"127.0.0.1", smtp.PortText(), "robot@example.test", "pw", kMailBound});

    server::App app(sp, publicDir);
    api::v1::registerHandlers(app.Routes(), sp);
    const int port = workers.Serve(app);
    // Serving ends before the application and the container go, however the test ends.
    const std::unique_ptr<Workers, void (*)(Workers*)> stopFirst(&workers, [](Workers* w) { w->Stop(); });

    const std::string token = TokenForNewUser(sp.GetAuthService(), db, "mail-fault");

    // An internal error on every tag read: the table is away. Put back however the test ends.
    ASSERT_TRUE(Sql(db, "ALTER TABLE tag RENAME TO tag_away"));
    const std::unique_ptr<const services::db::ConnSettings, void (*)(const services::db::ConnSettings*)> putBack(
        &db, [](const services::db::ConnSettings* d) { (void)Sql(*d, "ALTER TABLE tag_away RENAME TO tag"); });

    // More failing requests at once than there are I/O threads, while the mail server is silent.
    constexpr int kFailing = 8;
    ::testing::internal::CaptureStderr();
    std::vector<std::future<Timed>> failing;
    for (int i = 0; i < kFailing; ++i)
        failing.push_back(std::async(std::launch::async, [&, i] {
            return TimedRequest(port, "GET", "/api/v1/tags/" + std::to_string(900000 + i), token);
        }));
    const Timed normal = TimedRequest(port, "GET", "/api/v1/places", token);

    EXPECT_EQ(normal.error, "");
    EXPECT_EQ(normal.response.status, 200) << normal.response.body;
    for (auto& f : failing) {
        const Timed t = f.get();
        EXPECT_EQ(t.error, "");
        EXPECT_EQ(t.response.status, 500);
        EXPECT_EQ(t.response.body, R"({"error":"relation \"tag\" does not exist"})");
        EXPECT_LT(t.took, kMailBound / 2) << "an answer waited for the mail: " << Ms(t.took) << " ms";
    }
    // The first error went out at once and met the silent server; the others wait for the next
    // mail, a minute after it, instead of opening connections of their own.
    std::this_thread::sleep_for(kMailBound + 500ms);
    EXPECT_EQ(smtp.Connections(), 1);
    // The log keeps its line per internal error.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kFailing) << log;
    std::size_t lines = 0;
    for (auto at = log.find(" relation \"tag\" does not exist\n"); at != std::string::npos;
         at = log.find(" relation \"tag\" does not exist\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(kFailing)) << log;
}

}  // namespace
}  // namespace quorvalent::testing
