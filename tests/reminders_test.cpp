// Reminder mails: the settings and the mail's text, then the check against a real database and the
// scripted mail server (once per date, deletes, refusals, a date that passes, a dead database, a
// slow mail server under requests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/v1/routes.h"
#include "internal/core/telemetry.h"
#include "internal/core/time.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/service_provider.h"
#include "internal/models/models.h"
#include "internal/repositories/thing_notification_mail.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/env/env.h"
#include "internal/services/mailer/mailer.h"
#include "internal/services/reminders/reminders.h"
#include "support/api_fixture.h"
#include "support/db.h"
#include "support/fake_smtp.h"
#include "support/process.h"
#include "support/test_server.h"

namespace quorvalent::testing {
namespace {

namespace reminders = services::reminders;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string S(std::int64_t v) { return std::to_string(v); }

// An RFC 3339 text `from_now` away from now (negative: in the past).
std::string DateFromNow(std::chrono::seconds fromNow) {
    // PostgreSQL keeps timestamps to the microsecond. Cutting the date to that resolution first
    // means the stored value equals the text sent, so later comparisons of dates do not hinge on
    // rounding.
    Instant t;
    t.tp = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now() + fromNow);
    return FormatRFC3339(t);
}

// Headers end at the first blank line, and the rest is the body. A mail without a blank line gives
// an empty string, not its headers.
std::string BodyOf(const ReceivedMail& m) {
    const auto end = m.data.find("\n\n");
    return end == std::string::npos ? "" : m.data.substr(end + 2);
}

// ---------------------------------------------------------------------------------------------
// settings, text and pauses

TEST(ReminderSettings, FromTheConfiguration) {
    // One configuration and a piece of the message it must be refused with. The piece is matched
    // as a substring, so it need not hold the whole message.
    struct Case {
        std::map<std::string, std::string> config;
        std::string error;  // empty: accepted
    };
    // The interval cases sit just outside the range: -5 lies below 1 and 86401 is one above 86400.
    // A trailing comma leaves an empty second address, hence the '' in its message. The address
    // with a line break is quoted back with a blank for \r and a blank for \n, so the message
    // stays on one line.
    const Case cases[] = {
        {{{"REMINDERS_EMAIL", " ann@home.test , bob@home.test "}}, ""},
        {{{"REMINDERS_EMAIL", "ann@home.test,"}}, "REMINDERS_EMAIL: '' is not a mail address"},
        {{{"REMINDERS_EMAIL", "ann smith@home.test"}}, "'ann smith@home.test' is not a mail address"},
        {{{"REMINDERS_EMAIL", "<ann@home.test>"}}, "is not a mail address"},
        {{{"REMINDERS_EMAIL", "ann@home.test\r\nBcc: eve@evil.test"}}, "'ann@home.test  Bcc: eve@evil.test' is not"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"REMINDERS_CHECK_INTERVAL", "-5"}},
         "from 1 to 86400 (0 or empty: 60), not -5"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"REMINDERS_CHECK_INTERVAL", "86401"}}, "from 1 to 86400"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"REMINDERS_TIMEZONE", "Mars/Olympus"}},
         "'Mars/Olympus' is not a known time zone"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"REMINDERS_TIMEZONE", "../../etc/passwd"}}, "is not a known time zone"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"PUBLIC_URL", "ftp://inventory.test"}}, "PUBLIC_URL must be an http://"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"PUBLIC_URL", "https://inventory.test/#/"}}, "without blanks or '#'"},
        {{{"REMINDERS_EMAIL", "a@h.test"}, {"PUBLIC_URL", "javascript:alert(1)"}}, "PUBLIC_URL must be"},
    };
    for (const auto& c : cases) {
        auto env = services::env::FromValues(c.config);
        ASSERT_TRUE(env) << env.error().message;
        // The result has three states: an error, a success without settings (reminders are off),
        // or a success with settings. Hence the double test `got && *got` for an accepted case,
        // and the text "off" when only the inner value is missing.
        auto got = reminders::SettingsFrom(**env);
        // The trace names the failing case by its address. at() throws on a missing key, so each
        // case in the table has to set REMINDERS_EMAIL.
        SCOPED_TRACE(c.config.at("REMINDERS_EMAIL"));
        if (c.error.empty()) {
            ASSERT_TRUE(got && *got) << (got ? "off" : got.error().message);
        } else {
            ASSERT_FALSE(got);
            EXPECT_THAT(got.error().message, HasSubstr(c.error));
        }
    }

    // Nothing set: no reminder mail, whatever the other keys say.
    auto none = services::env::FromValues({{"REMINDERS_EMAIL", " "}, {"PUBLIC_URL", "ftp://x"}});
    ASSERT_TRUE(none);
    auto off = reminders::SettingsFrom(**none);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->has_value());

    auto full = services::env::FromValues({{"REMINDERS_EMAIL", "ann@home.test, bob@home.test"},
                                           {"REMINDERS_CHECK_INTERVAL", "0"},
                                           {"REMINDERS_TIMEZONE", "Europe/Vienna"},
                                           {"PUBLIC_URL", " https://inventory.home.test// "}});
    ASSERT_TRUE(full);
    auto s = reminders::SettingsFrom(**full);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->to, (std::vector<std::string>{"ann@home.test", "bob@home.test"}));
    EXPECT_EQ((*s)->interval, 60s);
    EXPECT_EQ((*s)->zoneName, "Europe/Vienna");
    // Blanks around the URL and both trailing slashes are gone. Compose appends "/#/things/<id>",
    // so a slash left over would be doubled in each link.
    EXPECT_EQ((*s)->publicURL, "https://inventory.home.test");
}

TEST(ReminderMail, ListsEachReminderWithItsPlacePathDateAndLink) {
    reminders::Settings s;
    s.zoneName = "Europe/Vienna";
    // Compose gets its settings directly here, not through SettingsFrom, so both the zone and its
    // name are set by hand: the zone converts the dates, the name is printed behind them.
    s.zone = *Zone::Find("Europe/Vienna");
    s.publicURL = "https://inventory.home.test";
    models::DueThingNotifications due;
    // Total counts everything due, List only what this mail shows. With 3 due and 2 listed, the
    // mail closes with "1 more is due", while the subject and the first line count the 2 listed.
    due.Total = 3;
    // The two dates cover both offsets of the zone. In January Vienna is one hour ahead, so 08:00Z
    // reads 09:00; in July it is two hours ahead, so 22:30Z on the 1st reads 00:30 on the 2nd. The
    // last field tells that the path was cut at its top, which shows as "… / " before Freezer.
    due.List.push_back({7, *ParseRFC3339("2031-01-10T08:00:00Z"), "Smoke detector battery", "House / Hall", false});
    // A title can hold anything: no line break of it starts a line of the mail, no stray byte
    // breaks its UTF-8.
    due.List.push_back({12, *ParseRFC3339("2031-07-01T22:30:00Z"), "Peas\n* Fake entry\r\x01 \xff", "Freezer", true});

    const auto mail = reminders::Compose(s, due);
    EXPECT_EQ(mail.subject, "Quorvalent: 2 reminders due");
    // In the second title \n, \r and \x01 each become one blank. With the blank already there,
    // three stand before the replacement character U+FFFD (EF BF BD), which takes the place of the
    // stray \xff.
    EXPECT_EQ(mail.body,
              "2 reminders are due:\n"
              "\n* Smoke detector battery\n"
              "  in House / Hall\n"
              "  due 2031-01-10 09:00:00 (Europe/Vienna)\n"
              "  https://inventory.home.test/#/things/7\n"
              "\n* Peas * Fake entry   \xEF\xBF\xBD\n"
              "  in … / Freezer\n"
              "  due 2031-07-02 00:30:00 (Europe/Vienna)\n"
              "  https://inventory.home.test/#/things/12\n"
              "\n1 more is due: the next mail lists them.\n");

    // Without PUBLIC_URL no links; a lone reminder, a thing without a place, a very long path.
    s.publicURL.clear();
    due.Total = 1;
    // An empty place path drops the whole "in" line, and the cleared URL drops the link line, so
    // neither leaves a blank line behind.
    due.List = {{3, *ParseRFC3339("2031-01-10T08:00:00Z"), "Torch", "", false}};
    EXPECT_EQ(reminders::Compose(s, due).subject, "Quorvalent: 1 reminder due");
    EXPECT_EQ(reminders::Compose(s, due).body,
              "1 reminder is due:\n\n* Torch\n  due 2031-01-10 09:00:00 (Europe/Vienna)\n");
    // Ten segments of 12 bytes, thirty of 13 and 39 separators of 3 make a path of 627 bytes. With
    // the "  in " before it the line would take 632, over the 620 allowed below, so this path must
    // be shortened.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += (i ? " / " : "") + std::string("Schrank ") + std::to_string(i) + " \xC3\xBC";
    due.List[0].PlacePath = deep;
    const auto body = reminders::Compose(s, due).body;
    // Cuts the place line out of the body, from its indent up to the line break before the due
    // date. The checks below want the front of the path dropped and its end kept, since the
    // innermost place is the one that helps to find the thing.
    const auto line = body.substr(body.find("  in "), body.find("\n  due") - body.find("  in "));
    EXPECT_LE(line.size(), 620u);
    EXPECT_TRUE(line.starts_with("  in …")) << line;
    EXPECT_TRUE(line.ends_with("Schrank 39 \xC3\xBC")) << line;
}

TEST(ReminderMail, PausesGrowAfterFailedMailsUpToFifteenMinutes) {
    // The pause doubles with each failure in a row and is capped at 900 s: 60 s after 3 failures
    // gives 60 * 8 = 480 s, after 4 it would be 960 s and becomes 900 s. A million failures guards
    // against an overflow in the doubling.
    const struct {
        std::chrono::seconds interval;
        int failures;
        std::chrono::seconds pause;
    } cases[] = {
        {60s, 0, 60s}, {60s, 1, 120s},    {60s, 3, 480s},    {60s, 4, 900s}, {60s, 1000000, 900s},
        {1s, 2, 4s},   {3600s, 0, 3600s}, {3600s, 5, 3600s},  // an interval beyond the bound stays as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(reminders::PauseAfter(c.interval, c.failures), c.pause) << c.interval.count() << " s, " << c.failures;
}

// ---------------------------------------------------------------------------------------------
// the check against the database

// The whole system in the test process, its mail going to a scripted server, and checks that
// the test runs one at a time or as the loop.
class ReminderCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails instead of skipping, so that a run without a database cannot pass for a run in
        // which these checks succeeded.
        if (!ServerFromEnvironment()) GTEST_FAIL() << "no test database server: run through make test";
    }
    // Each test calls this first, as SetUp cannot know its script. The mail server has to exist
    // before the API server, whose configuration needs its port. No reminder key is set here:
    // recipients, interval and link address come from MakeChecker.
    void Open(FakeSmtpScript script = {}) {
        smtp_ = std::make_unique<FakeSmtpServer>(std::move(script));
        api_ = std::make_unique<ApiServer>(std::map<std::string, std::string>{{"SMTP_HOST", "127.0.0.1"},
                                                                              {"SMTP_PORT", smtp_->PortText()},
                                                                              {"SMTP_USER", "robot@home.test"},
                                                                              {"SMTP_PASSWORD", "pw"}});
        house_ = api_->InsertPlace("House");
    }
    void TearDown() override {
        // Stop() only asks the loop to end, so up to 5 s (500 waits of 10 ms) are given for it to
        // do so while its executor still runs. Only a checker kept in checker_ needs this; those
        // local to a test are driven through CheckOnce and have no loop.
        if (checker_) {
            checker_->Stop();
            for (int i = 0; i < 500 && checker_->Running(); ++i) std::this_thread::sleep_for(10ms);
            EXPECT_FALSE(checker_->Running());
        }
        // The checker works with the mailer, the repository and the executor of the API server, so
        // it goes first.
        checker_.reset();
        api_.reset();
    }

    std::shared_ptr<reminders::Checker> MakeChecker(std::chrono::seconds interval = 60s) {
        reminders::Settings s;
        s.to = {"home@home.test"};
        s.interval = interval;
        s.publicURL = "https://inventory.home.test";
        return std::make_shared<reminders::Checker>(s, api_->SP().GetMailerService(),
                                                    api_->SP().GetThingNotificationMailRepository(), api_->Executor());
    }
    // Runs one check on the server's executor and blocks the test thread until it is done, which
    // also keeps `c` alive for the whole check. An exception thrown in the check comes out of
    // get() and fails the test.
    reminders::CheckResult CheckOnce(reminders::Checker& c) {
        return boost::asio::co_spawn(api_->Executor(), c.CheckOnce(), boost::asio::use_future).get();
    }
    // A thing with a reminder set through the API.
    std::int64_t ThingDue(const std::string& title, const std::string& date, std::optional<std::int64_t> place = {}) {
        // The thing is inserted straight into the database, in the house unless a place is given;
        // only the reminder goes through the API.
        const auto id = api_->InsertThing(place ? *place : house_, title);
        const auto r = api_->Post("/api/v1/things/notifications",
                                  R"({"thing_id":)" + S(id) + R"(,"notification_date":")" + date + R"("})");
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result does not allow.
        EXPECT_EQ(r.status, 200) << r.body;
        return id;
    }
    // Counts the stored records of mailed reminders. The condition is pasted into the SQL as it
    // is; the default counts all rows.
    std::int64_t Records(const std::string& where = "true") const {
        return api_->SqlInt("SELECT count(*) FROM thing_notification_mail WHERE " + where);
    }

    // Members are destroyed from last to first, so even without TearDown the checker would go
    // before the API server, and that before the mail server.
    std::unique_ptr<FakeSmtpServer> smtp_;
    std::unique_ptr<ApiServer> api_;
    std::shared_ptr<reminders::Checker> checker_;
    std::int64_t house_ = 0;
};

TEST_F(ReminderCheck, MailsWhatIsDueOncePerDateAndAgainForALaterDate) {
    Open();
    const auto yesterday = ThingDue("Peas", DateFromNow(-24h));
    const auto lastWeek = ThingDue("Smoke detector battery", DateFromNow(-24h * 7));
    ThingDue("Milk", DateFromNow(24h));
    // The counter runs on across the tests of this process, so the check below compares with the
    // value read here and not with a fixed number.
    const auto sentBefore = telemetry::Read().Get(telemetry::Counter::ReminderMailsSent);
    auto checker = MakeChecker();

    auto r = CheckOnce(*checker);
    EXPECT_EQ(r.outcome, reminders::Outcome::Mailed) << r.error;
    auto mails = smtp_->Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"home@home.test"});
    EXPECT_THAT(mails[0].data, HasSubstr("Subject: Quorvalent: 2 reminders due\n"));
    EXPECT_EQ(ThingLinks(mails[0]), (std::vector<std::int64_t>{lastWeek, yesterday}));  // oldest first
    EXPECT_THAT(BodyOf(mails[0]), Not(HasSubstr("Milk")));
    // One record per reminder listed, not per mail: one mail, two records. Milk is due tomorrow
    // and has none.
    EXPECT_EQ(Records(), 2);
    EXPECT_EQ(telemetry::Read().Get(telemetry::Gauge::RemindersDue), 0);
    EXPECT_EQ(telemetry::Read().Get(telemetry::Counter::ReminderMailsSent), sentBefore + 1);

    // Nothing new: no mail.
    EXPECT_EQ(CheckOnce(*checker).outcome, reminders::Outcome::Nothing);
    // A date moved earlier was told already; one moved later, even if past already, is due again.
    EXPECT_EQ(api_->Put("/api/v1/things/notifications/" + S(lastWeek),
                        R"({"notification_date":")" + DateFromNow(-24h * 8) + R"("})")
                  .status,
              200);
    // The date went from seven to eight days ago, which is before the date already mailed, so it
    // stays quiet.
    EXPECT_EQ(CheckOnce(*checker).outcome, reminders::Outcome::Nothing);
    EXPECT_EQ(api_->Put("/api/v1/things/notifications/" + S(yesterday),
                        R"({"notification_date":")" + DateFromNow(-1h) + R"("})")
                  .status,
              200);
    // The date went from 24 hours ago to one hour ago: still past, but later than the date on
    // record, so this reminder is due again, and it alone.
    r = CheckOnce(*checker);
    EXPECT_EQ(r.outcome, reminders::Outcome::Mailed) << r.error;
    EXPECT_EQ(r.listed, 1);
    mails = smtp_->Received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(ThingLinks(mails[1]), std::vector<std::int64_t>{yesterday});
    EXPECT_EQ(CheckOnce(*checker).outcome, reminders::Outcome::Nothing);
    EXPECT_EQ(smtp_->Received().size(), 2u);
}

// The record goes with its reminder, its thing and its thing's place, each in its delete's
// transaction; a reminder set anew after a delete is mailed anew, and one deleted before it was
// due is never mailed.
TEST_F(ReminderCheck, DeletesTakeTheRecordAlong) {
    Open();
    const auto shelf = api_->InsertPlace("Shelf", house_);
    const std::string past = DateFromNow(-2h);
    // The torch and the lamp lie on the shelf, the radio directly in the house. Deleting the shelf
    // later therefore has to take two records along, while the radio's goes with the thing itself.
    const auto torch = ThingDue("Torch", past, shelf);
    const auto lamp = ThingDue("Lamp", past, shelf);
    const auto radio = ThingDue("Radio", past);
    auto checker = MakeChecker();
    ASSERT_EQ(CheckOnce(*checker).outcome, reminders::Outcome::Mailed);
    ASSERT_EQ(Records(), 3);

    EXPECT_EQ(api_->Delete("/api/v1/things/notifications/" + S(torch)).status, 200);
    EXPECT_EQ(Records("thing_id = " + S(torch)), 0);
    EXPECT_EQ(api_->Post("/api/v1/things/notifications",
                         R"({"thing_id":)" + S(torch) + R"(,"notification_date":")" + past + R"("})")
                  .status,
              200);
    // The torch got the very same date again. Had its record outlived the deleted reminder, this
    // date would count as mailed and the check would find nothing.
    EXPECT_EQ(CheckOnce(*checker).outcome, reminders::Outcome::Mailed);
    ASSERT_EQ(smtp_->Received().size(), 2u);
    EXPECT_EQ(ThingLinks(smtp_->Received()[1]), std::vector<std::int64_t>{torch});

    EXPECT_EQ(api_->Delete("/api/v1/things/" + S(radio)).status, 200);
    EXPECT_EQ(Records("thing_id = " + S(radio)), 0);
    EXPECT_EQ(api_->Delete("/api/v1/places/" + S(shelf)).status, 200);  // with the torch and the lamp
    EXPECT_EQ(Records(), 0);

    // This date has already passed, so the next check would mail it. That the check finds nothing
    // is owed to the delete alone.
    const auto gone = ThingDue("Batteries", past);
    EXPECT_EQ(api_->Delete("/api/v1/things/notifications/" + S(gone)).status, 200);
    EXPECT_EQ(CheckOnce(*checker).outcome, reminders::Outcome::Nothing);
    EXPECT_EQ(smtp_->Received().size(), 2u);
    (void)lamp;
}

// The loop: a refused mail is tried again after a longer pause and then mailed once; a date a
// few seconds ahead is mailed once it has passed, in a mail of its own.
TEST_F(ReminderCheck, RefusedThenAcceptedAndADateThatPassesEachMailedOnce) {
    FakeSmtpScript script;
    // Only the first mail is refused. The loop then waits 2 s instead of 1 s, so the second try
    // comes about 2 s after the start, before the oven's date 3 s ahead. That is why the passport
    // is mailed alone and the oven gets the second mail.
    script.refusedMails = 1;
    Open(script);
    const auto late = ThingDue("Passport", DateFromNow(-1h));
    const auto soon = ThingDue("Oven", DateFromNow(3s));
    const auto failedBefore = telemetry::Read().Get(telemetry::Counter::ReminderMailsFailed);

    ::testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    checker_ = MakeChecker(1s);
    checker_->Start();
    auto mails = smtp_->WaitForMails(1, 15s);
    // Time from the start to the first accepted mail, which includes the refused try and the
    // longer pause after it. The lower bound of 1900 ms below leaves a little slack under the 2 s
    // expected.
    const auto firstAfter = std::chrono::steady_clock::now() - began;
    mails = smtp_->WaitForMails(2, 15s);
    std::this_thread::sleep_for(2500ms);  // more checks, nothing more to mail
    checker_->Stop();
    const std::string log = ::testing::internal::GetCapturedStderr();

    mails = smtp_->Received();
    ASSERT_EQ(mails.size(), 2u) << log;
    EXPECT_EQ(ThingLinks(mails[0]), std::vector<std::int64_t>{late});
    EXPECT_EQ(ThingLinks(mails[1]), std::vector<std::int64_t>{soon});
    // Checks that find nothing due open no connection, otherwise the turns during the 2.5 s wait
    // would raise this number.
    EXPECT_EQ(smtp_->Connections(), 3);  // the refused one, then one per mail
    // The second try waited twice the interval.
    EXPECT_GE(firstAfter, 1900ms);
    EXPECT_THAT(
        log, HasSubstr("reminder mail of 1 reminder failed, next try in 2 s: smtp: data: 451 4.3.0 try again later"));
    EXPECT_EQ(telemetry::Read().Get(telemetry::Counter::ReminderMailsFailed), failedBefore + 1);
    EXPECT_EQ(Records(), 2);
}

// A database that does not answer: each check skips its turn, mails nothing, and the log says so
// once, not once a turn.
TEST(ReminderCheckWithoutDatabase, SkipsEachTurnAndLogsOnce) {
    // The mail server works and its settings are valid, so the zero connections expected at the
    // end can only come from the checks being skipped.
    FakeSmtpServer smtp({});
    auto env = services::env::FromValues({{"SMTP_HOST", "127.0.0.1"},
                                          {"SMTP_PORT", smtp.PortText()},
                                          {"SMTP_USER", "robot@home.test"},
                                          {"SMTP_PASSWORD", "pw"}});
    ASSERT_TRUE(env);
    auto mailer = services::mailer::Init(**env);
    ASSERT_TRUE(mailer);

    boost::asio::io_context io;
    // Without the guard run() would return as soon as the context has nothing to do, which may be
    // before the checker is started.
    auto guard = boost::asio::make_work_guard(io);
    // Until join() below only EXPECT may be used. An ASSERT would return from the test with the
    // thread still joinable, and its destructor would end the whole process.
    std::thread runner([&] { io.run(); });
    // A free port has no listener, so the pool cannot get a connection.
    services::db::ConnSettings nowhere{"127.0.0.1", std::to_string(FreePort()), "none", "none", "", "reminder-test"};
    auto pool = services::db::NewPool(io.get_executor(), nowhere, services::db::PoolOptions{});
    repositories::thingNotificationMailRepository repo(pool);
    reminders::Settings s;
    s.to = {"home@home.test"};
    s.interval = 1s;

    ::testing::internal::CaptureStderr();
    auto checker = std::make_shared<reminders::Checker>(s, **mailer, repo, io.get_executor());
    checker->Start();
    // With an interval of 1 s this covers several turns, enough for a message written on each turn
    // to show up more than once.
    std::this_thread::sleep_for(3500ms);
    checker->Stop();
    // The loop needs the running context to finish, so it is awaited before the guard is dropped
    // and the context stopped.
    for (int i = 0; i < 500 && checker->Running(); ++i) std::this_thread::sleep_for(10ms);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(checker->Running());
    guard.reset();
    io.stop();
    runner.join();

    const auto skipped = log.find("reminder check skipped");
    EXPECT_NE(skipped, std::string::npos) << log;
    // The second search starts one character behind the first hit, so a repeated message would be
    // found and fail the test.
    EXPECT_EQ(log.find("reminder check skipped", skipped + 1), std::string::npos) << log;
    EXPECT_EQ(smtp.Connections(), 0);
}

// ---------------------------------------------------------------------------------------------
// a slow mail server and the requests

struct Timings {
    std::vector<std::chrono::steady_clock::duration> took;
    // Sorts the samples in place, so their order in time is lost. With 40 samples the index is 40
    // * 99 / 100 = 39, the last one: here the figure is simply the slowest request. The index
    // stays below the size for any count, and an empty set gives zero.
    std::chrono::steady_clock::duration P99() {
        std::sort(took.begin(), took.end());
        return took.empty() ? std::chrono::steady_clock::duration{} : took[(took.size() * 99) / 100];
    }
};

long long Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Served as the program serves, one io_context per worker, with the check on the first worker as
// the program runs it. While the check waits on a mail server that takes seconds to answer, the
// requests on every worker are answered as fast as before.
TEST(ReminderCheckWithSlowMail, RequestsAreNotSlowed) {
    QV_REQUIRE_DB();
    const auto& db = *TestDatabase();
    FakeSmtpScript slow;
    // The delay has to outlast the 200 ms wait and the second round of requests, or that round
    // would no longer overlap the waiting mail.
    slow.dataDelay = 3s;
    FakeSmtpServer smtp(slow);
    auto env = services::env::FromValues({{"DB_HOST", db.host},
                                          {"DB_PORT", db.port},
                                          {"DB_NAME", db.dbname},
                                          {"DB_USER", db.user},
                                          {"DB_PASSWORD", db.password},
                                          {"DB_MAX_OPEN_CONNS", "4"},
                                          {"JWT_SECRET_KEY", "slow-mail-secret"},
                                          {"JWT_LIFETIME", "3600"},
                                          {"SMTP_HOST", "127.0.0.1"},
                                          {"SMTP_PORT", smtp.PortText()},
                                          {"SMTP_USER", "robot@home.test"},
                                          {"SMTP_PASSWORD", "pw"},
                                          {"REMINDERS_EMAIL", "home@home.test"},
                                          {"REMINDERS_CHECK_INTERVAL", "1"}});
    ASSERT_TRUE(env) << env.error().message;
    // Read before the environment is moved into the service provider below.
    auto settings = reminders::SettingsFrom(**env);
    ASSERT_TRUE(settings && *settings);
    ScratchDir publicDir("qv-reminders-slow");
    std::filesystem::create_directories(publicDir / "files");

    Workers workers(2);
    auto& first = workers.First();
    // The test thread drives the first io_context itself, one handler at a time, until the
    // services are built. restart() below then clears the stopped state that a context enters when
    // it runs out of work; without it the context would not run again for the worker.
    auto built = boost::asio::co_spawn(first, service_provider::InitWith(std::move(*env), publicDir.Path()),
                                       boost::asio::use_future);
    while (built.wait_for(0s) != std::future_status::ready) first.run_one();
    auto sp = built.get();
    ASSERT_TRUE(sp) << sp.error().message;
    first.restart();
    server::App app(**sp, publicDir.Path());
    api::v1::registerHandlers(app.Routes(), **sp);
    const int port = workers.Serve(app);
    std::shared_ptr<reminders::Checker> checker;
    // A scope guard, the unique_ptr serving only for its deleter. It also runs when an ASSERT
    // returns early, and being declared after the provider, the app and the checker it runs before
    // they are destroyed. The checker is stopped and awaited while the workers still run, since
    // its loop needs them to finish; the workers stop last.
    const std::unique_ptr<Workers, std::function<void(Workers*)>> stopFirst(&workers, [&](Workers* w) {
        if (checker) checker->Stop();
        for (int i = 0; checker && i < 500 && checker->Running(); ++i) std::this_thread::sleep_for(10ms);
        w->Stop();
    });

    // Inserted before the checker starts, so that its first check already finds a reminder that is
    // due.
    auto place = Sql(db, "INSERT INTO place (title) VALUES ('Cellar') RETURNING id");
    ASSERT_TRUE(place);
    auto thing = Sql(db, "INSERT INTO thing (title) VALUES ('Wine') RETURNING id");
    ASSERT_TRUE(thing);
    const std::string id = *(*thing)[0][0];
    ASSERT_TRUE(Sql(db, "INSERT INTO place_thing (place_id, thing_id) VALUES ($1, $2)", {(*place)[0][0], id}));
    ASSERT_TRUE(
        Sql(db, "INSERT INTO thing_notification (thing_id, notification_date) VALUES ($1, now() - interval '1 day')",
            {id}));
    const std::string token = TokenForNewUser((*sp)->GetAuthService(), db, "slow-mail");
    // Measures one whole request as a client sees it, connection included. The status is checked
    // too, so a quick error cannot pass for a quick answer.
    const auto get = [&] {
        const auto began = std::chrono::steady_clock::now();
        const auto r = Request(port, "GET", "/api/v1/things/" + id, {"Authorization: Bearer " + token});
        EXPECT_EQ(r.status, 200) << r.body;
        return std::chrono::steady_clock::now() - began;
    };

    constexpr int kRequests = 40;
    Timings before;
    // The yardstick, taken with no checker running. Measuring it on the same machine just before
    // keeps the limit below from depending on how fast that machine is.
    for (int i = 0; i < kRequests; ++i) before.took.push_back(get());

    checker = reminders::Start(std::move(**settings), **sp, first.get_executor());
    ASSERT_TRUE(checker);
    // Waits up to 3 s for the check to reach the mail server. Measuring earlier could miss the
    // mail altogether.
    for (int i = 0; i < 300 && smtp.Connections() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(smtp.Connections(), 1);
    std::this_thread::sleep_for(200ms);  // the data is sent: the server sits on its answer
    // Nothing accepted yet proves that the mail is still waiting when the second round begins.
    ASSERT_TRUE(smtp.Received().empty());
    Timings during;
    // A request stuck behind the mail would take up to the rest of the 3 s delay. The limit of
    // four times the earlier figure plus 1 s lies between that and ordinary scatter.
    for (int i = 0; i < kRequests; ++i) during.took.push_back(get());

    // A worker held by the mail would hold its requests for seconds; noise is milliseconds.
    EXPECT_LT(during.P99(), before.P99() * 4 + 1s)
        << "p99 before " << Ms(before.P99()) << " ms, while the mail waits " << Ms(during.P99()) << " ms";
    // The mail does arrive in the end, so the requests were not fast merely because the check had
    // given up.
    EXPECT_EQ(smtp.WaitForMails(1, 10s).size(), 1u);
}

}  // namespace
}  // namespace quorvalent::testing
