#include "internal/services/reminders/reminders.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "internal/core/log.h"
#include "internal/core/telemetry.h"
#include "internal/core/utf8.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::services::reminders {

namespace asio = boost::asio;

namespace {

// A mail line stays well below the 998 bytes that mail servers take.
constexpr std::size_t kMaxPathBytes = 600;

// Titles are the household's own text, and a mail is plain text: control characters (a line
// break could fake another reminder) become blanks, and bytes that are not UTF-8 become U+FFFD,
// since the mail says it is UTF-8.
std::string PlainText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::string_view piece = utf8::Next(s, i, cp);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
        if (control) out += ' ';
        else out.append(piece);
    }
    return out;
}

// The last `max` bytes, from the start of a character, after an ellipsis: the nearest places
// matter most.
std::string KeepEnd(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t from = s.size() - max;
    while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
    return "…" + s.substr(from);
}

CheckResult DatabaseFailed(const Error& e) { return CheckResult{Outcome::DatabaseFailed, 0, e.message}; }

std::string Reminders(std::int64_t n) { return n == 1 ? "1 reminder" : std::to_string(n) + " reminders"; }

bool HasBlankOrControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
}

Result<std::vector<std::string>> Recipients(std::string_view list) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto comma = list.find(',', from);
        const auto entry =
            helpers::TrimSpace(list.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (entry.empty() || HasBlankOrControl(entry) || entry.find_first_of("<>") != std::string_view::npos)
            return Fail(Error::Plain("REMINDERS_EMAIL: '" + PlainText(entry) +
                                     "' is not a mail address (give one or several, separated by commas)"));
        out.emplace_back(entry);
        if (comma == std::string_view::npos) return out;
        from = comma + 1;
    }
}

Result<std::string> PublicURL(std::string_view value) {
    std::string url(helpers::TrimSpace(value));
    if (url.empty()) return url;
    std::string lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool web = lower.starts_with("http://") || lower.starts_with("https://");
    if (!web || HasBlankOrControl(url) || url.find('#') != std::string::npos)
        return Fail(
            Error::Plain("PUBLIC_URL must be an http:// or https:// address without blanks or '#' "
                         "(the links in reminder mails add /#/things/N)"));
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace

Result<std::optional<Settings>> SettingsFrom(const interfaces::Env& env) {
    if (helpers::TrimSpace(env.GetRemindersEmail()).empty()) return std::optional<Settings>{};
    Settings s;
    auto to = Recipients(env.GetRemindersEmail());
    if (!to) return Fail(std::move(to.error()));
    s.to = std::move(*to);

    const std::int64_t seconds = env.GetRemindersCheckInterval();
    if (seconds < 0 || seconds > kMaxInterval.count())
        return Fail(Error::Plain(
            "REMINDERS_CHECK_INTERVAL must be a number of seconds from 1 to " + std::to_string(kMaxInterval.count()) +
            " (0 or empty: " + std::to_string(kDefaultInterval.count()) + "), not " + std::to_string(seconds)));
    if (seconds > 0) s.interval = std::chrono::seconds(seconds);

    const std::string_view zone = helpers::TrimSpace(env.GetRemindersTimezone());
    auto found = Zone::Find(zone);
    if (!found) return Fail(Error::Plain("REMINDERS_TIMEZONE: '" + PlainText(zone) + "' is not a known time zone"));
    s.zone = *found;
    if (!zone.empty() && zone != "Local") s.zoneName = std::string(zone);  // the process's own zone is UTC

    auto url = PublicURL(env.GetPublicURL());
    if (!url) return Fail(std::move(url.error()));
    s.publicURL = std::move(*url);
    return std::optional<Settings>(std::move(s));
}

Mail Compose(const Settings& settings, const models::DueThingNotifications& due) {
    const auto listed = static_cast<std::int64_t>(due.List.size());
    Mail m;
    m.subject = "Quorvalent: " + Reminders(listed) + " due";
    m.body = listed == 1 ? "1 reminder is due:\n" : Reminders(listed) + " are due:\n";
    for (const auto& r : due.List) {
        m.body += "\n* " + PlainText(r.ThingTitle) + "\n";
        if (!r.PlacePath.empty())
            m.body += "  in " + KeepEnd((r.PathCut ? "… / " : "") + PlainText(r.PlacePath), kMaxPathBytes) + "\n";
        Instant date = r.NotificationDate;
        settings.zone.Convert(date);
        m.body += "  due " + FormatTime(date) + " (" + settings.zoneName + ")\n";
        if (!settings.publicURL.empty())
            m.body += "  " + settings.publicURL + "/#/things/" + std::to_string(r.ThingID) + "\n";
    }
    if (due.Total > listed)
        m.body += "\n" + std::to_string(due.Total - listed) + " more " + (due.Total - listed == 1 ? "is" : "are") +
                  " due: the next mail lists them.\n";
    return m;
}

std::chrono::seconds PauseAfter(std::chrono::seconds interval, int failures) {
    std::chrono::seconds pause = interval;
    for (int i = 0; i < failures && pause < kMaxPause; ++i) pause *= 2;
    return std::max(interval, std::min(pause, kMaxPause));
}

Checker::Checker(Settings settings, interfaces::Mailer& mailer, const interfaces::ThingNotificationMailRepository& repo,
                 const asio::any_io_executor& ex)
    : settings_(std::move(settings)),
      mailer_(mailer),
      repo_(repo),
      strand_(asio::make_strand(ex)),
      timer_(strand_) {}

asio::awaitable<CheckResult> Checker::CheckOnce() {
    auto tx = co_await repo_.BeginTx(interfaces::IsolationLevel::ReadCommitted);
    if (!tx) co_return DatabaseFailed(tx.error());
    auto locked = co_await repo_.LockCheck(tx->get());
    if (!locked) co_return DatabaseFailed(locked.error());
    if (!*locked) {
        // Another process is mailing; what it leaves due is counted here all the same.
        auto n = co_await repo_.CountDue(tx->get());
        if (!n) co_return DatabaseFailed(n.error());
        telemetry::Set(telemetry::Gauge::RemindersDue, *n);
        co_return CheckResult{Outcome::Elsewhere, 0, {}};  // rolled back: it wrote nothing
    }
    auto due = co_await repo_.GetDue(settings_.maxPerMail, tx->get());
    if (!due) co_return DatabaseFailed(due.error());
    telemetry::Set(telemetry::Gauge::RemindersDue, due->Total);
    if (due->List.empty()) {
        // Ended here rather than dropped: a dropped transaction is rolled back in the background,
        // and until then its lock would turn the next check away as if another process held it.
        if (auto done = co_await repo_.CommitTx(tx->get()); !done) co_return DatabaseFailed(done.error());
        co_return CheckResult{Outcome::Nothing, 0, {}};
    }
    co_return co_await MailAndRecord(*due, tx->get());
}

// The transaction, and with it the lock, stays open while the mail goes out (at most the mailer's
// time-out): a second process must not mail these meanwhile. It holds no row lock, so no request
// waits for it.
asio::awaitable<CheckResult> Checker::MailAndRecord(const models::DueThingNotifications& due, interfaces::Tx* tx) {
    const auto listed = static_cast<std::int64_t>(due.List.size());
    Mail mail = Compose(settings_, due);
    Status sent = co_await mailer_.SendToAll(settings_.to, std::move(mail.subject), std::move(mail.body));
    if (!sent) {
        telemetry::Add(telemetry::Counter::ReminderMailsFailed);
        co_return CheckResult{Outcome::MailFailed, listed, sent.error().message};  // rolled back: nothing recorded
    }
    telemetry::Add(telemetry::Counter::ReminderMailsSent);
    Status recorded = co_await repo_.Record(due.List, tx);
    if (recorded) recorded = co_await repo_.CommitTx(tx);
    if (!recorded) co_return CheckResult{Outcome::NotRecorded, listed, recorded.error().message};
    telemetry::Set(telemetry::Gauge::RemindersDue, due.Total - listed);
    co_return CheckResult{Outcome::Mailed, listed, {}};
}

void Checker::Start() {
    running_ = true;
    asio::co_spawn(strand_, Loop(shared_from_this()), asio::detached);
}

void Checker::Stop() {
    stopping_ = true;
    // On the loop's strand: a wait that has begun is cancelled, and one not yet begun sees the flag.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

void Checker::Report(const CheckResult& r, std::chrono::seconds next) {
    if (r.outcome == Outcome::DatabaseFailed) {
        if (!std::exchange(databaseFailing_, true))
            LogLine("reminder check skipped, and skipped quietly until the database answers again: " + r.error);
        return;
    }
    if (std::exchange(databaseFailing_, false)) LogLine("reminder check: the database answers again");
    if (r.outcome == Outcome::MailFailed)
        LogLine("reminder mail of " + Reminders(r.listed) + " failed, next try in " + std::to_string(next.count()) +
                " s: " + r.error);
    if (r.outcome == Outcome::NotRecorded)
        LogLine("reminder mail of " + Reminders(r.listed) +
                " sent, but not recorded, so it will be sent again: " + r.error);
}

asio::awaitable<void> Checker::Loop(std::shared_ptr<Checker> self) {
    while (!self->stopping_) {
        CheckResult r;
        try {
            r = co_await self->CheckOnce();
        } catch (const std::exception& e) {
            r = CheckResult{Outcome::DatabaseFailed, 0, e.what()};
        }
        self->failures_ = r.outcome == Outcome::MailFailed ? self->failures_ + 1 : 0;
        const auto pause = PauseAfter(self->settings_.interval, self->failures_);
        self->Report(r, pause);
        if (self->stopping_) break;
        self->timer_.expires_after(pause);
        co_await self->timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    self->running_ = false;
}

std::shared_ptr<Checker> Start(Settings settings, const interfaces::ServiceProvider& sp,
                               const asio::any_io_executor& ex) {
    if (!sp.GetMailerService().IsEnabled()) {
        LogLine(
            "REMINDERS_EMAIL is set, but mail is off (it needs SMTP_HOST, SMTP_PORT, SMTP_USER and "
            "SMTP_PASSWORD): no reminder mail is sent, and none is recorded as sent");
        return nullptr;
    }
    if (sp.GetEnvService().GetDBMaxOpenConns() == 1)
        LogLine(
            "warning: DB_MAX_OPEN_CONNS is 1: while a reminder mail goes out, its check holds that one "
            "database connection and requests wait for it");
    auto checker = std::make_shared<Checker>(std::move(settings), sp.GetMailerService(),
                                             sp.GetThingNotificationMailRepository(), ex);
    checker->Start();
    return checker;
}

}  // namespace quorvalent::services::reminders
