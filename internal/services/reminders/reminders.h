#pragma once
// Reminder mails. One background task per process checks, every interval, for reminders whose
// date has passed and that no mail has listed for that date, and mails them all in one message to
// REMINDERS_EMAIL. One check runs at a time across every process on the database (a lock that its
// transaction holds), and the reminders it mailed are recorded, in that transaction, only once the
// mail server has taken the mail: a reminder is mailed once per date, and nothing is lost when the
// mail server or the database fails. The one window left is a process that ends between the mail
// server's acceptance and the commit: that mail goes out once more with the next check.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/zone.h"
#include "internal/models/models.h"

namespace quorvalent::interfaces {
class Tx;
}  // namespace quorvalent::interfaces
namespace quorvalent::interfaces {
class Env;
class Mailer;
class ServiceProvider;
class ThingNotificationMailRepository;
}  // namespace quorvalent::interfaces

namespace quorvalent::services::reminders {

inline constexpr std::chrono::seconds kDefaultInterval{60};
inline constexpr std::chrono::seconds kMaxInterval{24 * 3600};
// However often a mail failed, the next try comes at least this soon.
inline constexpr std::chrono::seconds kMaxPause{15 * 60};
// A mail lists at most so many reminders; the others go with the next check. A mail server
// refuses a message past its size limit, and a refused mail would be tried again forever.
inline constexpr std::int64_t kMaxPerMail = 1000;

struct Settings {
    std::vector<std::string> to;  // REMINDERS_EMAIL, split at the commas
    std::chrono::seconds interval = kDefaultInterval;
    std::string zoneName = "UTC";  // REMINDERS_TIMEZONE, as the mail names it
    Zone zone;                     // the dates are shown in it
    std::string publicURL;         // without a trailing "/"; empty: the mail has no links
    std::int64_t maxPerMail = kMaxPerMail;
};

// The reminder keys of the configuration: nullopt when REMINDERS_EMAIL is empty (no reminder
// mail); an error names the key whose value cannot be used.
Result<std::optional<Settings>> SettingsFrom(const interfaces::Env& env);

struct Mail {
    std::string subject;
    std::string body;
};
// One mail for the listed reminders: each with its thing's title, place path, date and link.
Mail Compose(const Settings& settings, const models::DueThingNotifications& due);

// The wait before the next check after `failures` failed mails in a row: the interval, doubled
// with each failure, never longer than kMaxPause unless the interval itself is.
std::chrono::seconds PauseAfter(std::chrono::seconds interval, int failures);

// What one check did.
enum class Outcome {
    Nothing,         // no reminder was due
    Mailed,          // mailed and recorded
    MailFailed,      // the mail server did not take the mail; nothing recorded
    NotRecorded,     // mailed, but the record failed: these reminders will be mailed again
    DatabaseFailed,  // the check could not read the database; nothing mailed
    Elsewhere,       // another process was checking; this one left it to that one
};
struct CheckResult {
    Outcome outcome = Outcome::Nothing;
    std::int64_t listed = 0;  // reminders in the mail
    std::string error;
};

class Checker : public std::enable_shared_from_this<Checker> {
public:
    // `mailer` and `repo` must outlive the checker's loop.
    Checker(Settings settings, interfaces::Mailer& mailer, const interfaces::ThingNotificationMailRepository& repo,
            const boost::asio::any_io_executor& ex);

    // One check; the loop runs these.
    boost::asio::awaitable<CheckResult> CheckOnce();

    // Starts the loop: a check at once, then one after every pause (PauseAfter).
    void Start();
    // From any thread: the loop ends, after the check in progress if there is one.
    void Stop();
    // The loop has not ended yet.
    bool Running() const { return running_.load(); }

private:
    boost::asio::awaitable<CheckResult> MailAndRecord(const models::DueThingNotifications& due, interfaces::Tx* tx);
    static boost::asio::awaitable<void> Loop(std::shared_ptr<Checker> self);
    void Report(const CheckResult& r, std::chrono::seconds next);

    const Settings settings_;
    interfaces::Mailer& mailer_;
    const interfaces::ThingNotificationMailRepository& repo_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;  // the loop and Stop's wake-up
    boost::asio::steady_timer timer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    int failures_ = 0;              // failed mails in a row
    bool databaseFailing_ = false;  // logged once until it answers again
};

// The process's checker, started on `ex`; none when mail is switched off (which it logs).
std::shared_ptr<Checker> Start(Settings settings, const interfaces::ServiceProvider& sp,
                               const boost::asio::any_io_executor& ex);

}  // namespace quorvalent::services::reminders
