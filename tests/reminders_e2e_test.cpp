// Reminder mails from the real server program: a reminder set through the API arrives with what
// the household needs and does not arrive again after a restart; two programs on one database
// mail each of 200 due reminders exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "internal/core/base64.h"
#include "internal/core/time.h"
#include "internal/services/auth/auth.h"
#include "support/db.h"
#include "support/fake_smtp.h"
#include "support/http_client.h"
#include "support/process.h"

namespace quorvalent::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ReminderPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DB();
        db_ = *TestDatabase();
        // The suites of this file share the database: each starts from empty tables.
        ASSERT_TRUE(Sql(db_,
                        "TRUNCATE place, thing, place_thing, tag, thing_tag, place_image, thing_image, "
                        "thing_notification, thing_notification_mail, \"user\" RESTART IDENTITY"));
        auto hash = services::auth::HashPassword("household-pw");
        ASSERT_TRUE(hash);
        ASSERT_TRUE(Sql(db_, "INSERT INTO \"user\" (username, password) VALUES ('kim', $1)", {*hash}));
        std::filesystem::create_directories(dir_ / "public/files");
    }

    // A server program on a port of its own, its mail going to `smtp`, checking every second.
    std::unique_ptr<Child> Start(const FakeSmtpServer& smtp, int& port) {
        WriteFile(dir_ / "app.env",
                  DatabaseConfig(db_) + "PUBLIC_DIR='" + (dir_ / "public").string() +
                      "'\nJWT_SECRET_KEY=reminder-secret-of-some-length-0123456789\nJWT_LIFETIME=3600\n"
                      "BASIC_AUTH_USER=admin\nBASIC_AUTH_PASSWORD=metrics-pw\n"
                      "SMTP_HOST=127.0.0.1\nSMTP_PORT=" +
                      smtp.PortText() +
                      "\nSMTP_USER=robot@home.test\n"
                      "SMTP_PASSWORD=pw\nREMINDERS_EMAIL=kim@home.test, sam@home.test\nREMINDERS_CHECK_INTERVAL=1\n"
                      "REMINDERS_TIMEZONE=Europe/Vienna\nPUBLIC_URL=https://inventory.home.test/\nAPP_PORT=0\n");
        port = FreePort();
        auto app =
            std::make_unique<Child>(std::vector<std::string>{QV_APP_BINARY, "-config", (dir_ / "app.env").string()},
                                    ProcessOptions{.env = {"APP_PORT=" + std::to_string(port)}});
        EXPECT_TRUE(app->WaitForPort(port)) << app->Log();
        return app;
    }
    std::string Login(int port) {
        const auto r = Request(port, "POST", "/api/v1/auth/login", {"Content-Type: application/json"},
                               R"({"username":"kim","password":"household-pw"})");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? std::string(boost::json::parse(r.body).at("token").get_string()) : "";
    }
    std::int64_t Post(int port, const std::string& token, const std::string& path, const std::string& body) {
        const auto r =
            Request(port, "POST", path, {"Authorization: Bearer " + token, "Content-Type: application/json"}, body);
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return r.status == 200 ? boost::json::parse(r.body).at("id").to_number<std::int64_t>() : 0;
    }
    std::int64_t Count(const std::string& sql) {
        auto rows = Sql(db_, sql);
        EXPECT_TRUE(rows) << sql;
        return rows && !rows->empty() ? std::stoll(*(*rows)[0][0]) : -1;
    }

    services::db::ConnSettings db_;
    ScratchDir dir_{"qv-reminders"};
};

// The mail server takes a while to accept each mail. The second mail is under way when the
// program is told to stop: the stop lets that check finish and record it, so that the program
// started again mails neither reminder a second time.
TEST_F(ReminderPrograms, SetThroughTheApiMailedOnceAcrossAStopAndARestart) {
    FakeSmtpScript slow;
    slow.dataDelay = 2s;
    FakeSmtpServer smtp(slow);
    int port = 0;
    auto app = Start(smtp, port);
    const auto token = Login(port);
    const auto house = Post(port, token, "/api/v1/places", R"({"title":"House"})");
    const auto freezer =
        Post(port, token, "/api/v1/places", R"({"title":"Freezer","parent_id":)" + std::to_string(house) + "}");
    const auto remind = [&](const std::string& title, std::chrono::seconds fromNow) {
        const auto thing = Post(port, token, "/api/v1/things",
                                R"({"title":")" + title + R"(","place_id":)" + std::to_string(freezer) + "}");
        // In whole seconds, given with an offset of its own.
        Instant due;
        due.tp = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now() + fromNow);
        due.offset = -5h;
        EXPECT_EQ(Post(port, token, "/api/v1/things/notifications",
                       R"({"thing_id":)" + std::to_string(thing) + R"(,"notification_date":")" + FormatRFC3339(due) +
                           R"("})"),
                  thing);
        return std::pair{thing, FormatRFC3339(due)};
    };
    const auto [peas, peasDue] = remind("Frozen peas", 2s);

    auto mails = smtp.WaitForMails(1, 20s);
    ASSERT_EQ(mails.size(), 1u) << app->Log();
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"kim@home.test", "sam@home.test"}));
    const auto vienna =
        Sql(db_, "SELECT to_char($1::timestamptz AT TIME ZONE 'Europe/Vienna', 'YYYY-MM-DD HH24:MI:SS')", {peasDue});
    ASSERT_TRUE(vienna);
    EXPECT_THAT(mails[0].data, HasSubstr("To: kim@home.test, sam@home.test\n"));
    EXPECT_THAT(mails[0].data, HasSubstr("Subject: Quorvalent: 1 reminder due\n"));
    EXPECT_THAT(mails[0].data,
                HasSubstr("\n\n1 reminder is due:\n\n* Frozen peas\n  in House / Freezer\n  due " + *(*vienna)[0][0] +
                          " (Europe/Vienna)\n  https://inventory.home.test/#/things/" + std::to_string(peas) + "\n"));
    std::this_thread::sleep_for(200ms);  // the record is committed right after the acceptance
    const auto metrics = Request(port, "GET", "/metrics?format=prometheus",
                                 {"Authorization: Basic " + base64::Encode("admin:metrics-pw")});
    EXPECT_THAT(metrics.body, HasSubstr("\nquorvalent_reminder_mails_sent_total 1\n"));
    EXPECT_THAT(metrics.body, HasSubstr("\nquorvalent_reminders_due 0\n"));

    const auto [ice, iceDue] = remind("Ice cream", 1s);
    for (int i = 0; i < 1000 && smtp.Connections() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(smtp.Connections(), 2);
    std::this_thread::sleep_for(300ms);  // its data is sent; the server sits on its answer
    ASSERT_EQ(smtp.Received().size(), 1u) << "the stop was meant to come while the mail server sits on its answer";
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(app->Stop(), 0) << app->Log();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 8s);
    EXPECT_EQ(smtp.Received().size(), 2u);
    EXPECT_EQ(Count("SELECT count(*) FROM thing_notification_mail"), 2) << app->Log();

    app = Start(smtp, port);
    std::this_thread::sleep_for(3s);  // three checks
    EXPECT_EQ(smtp.Received().size(), 2u);
    EXPECT_EQ(app->Stop(), 0) << app->Log();
    (void)ice;
    (void)iceDue;
}

// A slow mail server keeps one program's check, and with it the lock, open for longer than the
// interval: the other program's checks meet the lock while the mail is on its way.
TEST_F(ReminderPrograms, TwoProgramsMailEachOf200DueRemindersOnce) {
    ASSERT_TRUE(Sql(db_, R"SQL(
        INSERT INTO place (id, title) VALUES (1, 'Pantry');
        INSERT INTO thing (id, title) SELECT i, 'Jar ' || i FROM generate_series(1, 200) AS i;
        INSERT INTO place_thing (place_id, thing_id) SELECT 1, i FROM generate_series(1, 200) AS i;
        INSERT INTO thing_notification (thing_id, notification_date)
            SELECT i, now() - i * interval '1 minute' FROM generate_series(1, 200) AS i;
    )SQL"));
    FakeSmtpScript slow;
    slow.dataDelay = 1500ms;
    FakeSmtpServer smtp(slow);
    int ports[2] = {0, 0};
    auto first = Start(smtp, ports[0]);
    auto second = Start(smtp, ports[1]);

    for (int i = 0; i < 300 && Count("SELECT count(*) FROM thing_notification_mail") < 200; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2500ms);  // both keep checking; nothing is left to mail
    EXPECT_EQ(first->Stop(), 0) << first->Log();
    EXPECT_EQ(second->Stop(), 0) << second->Log();

    EXPECT_EQ(Count("SELECT count(*) FROM thing_notification_mail"), 200);
    std::map<std::int64_t, int> times;
    const auto mails = smtp.Received();
    for (const auto& m : mails)
        for (auto id : ThingLinks(m)) ++times[id];
    std::vector<std::int64_t> twice;
    for (const auto& [id, n] : times)
        if (n != 1) twice.push_back(id);
    EXPECT_EQ(times.size(), 200u) << mails.size() << " mails";
    EXPECT_TRUE(twice.empty()) << twice.size() << " reminders mailed more than once, in " << mails.size() << " mails";
}

}  // namespace
}  // namespace quorvalent::testing
