#include "internal/services/mailer/digest.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "internal/core/log.h"

namespace quorvalent::services::mailer {

namespace asio = boost::asio;

namespace {

// At most `max` bytes, cut before a UTF-8 sequence rather than inside one.
std::string_view Cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string Times(std::uint64_t n) { return n == 1 ? "1 time" : std::to_string(n) + " times"; }

}  // namespace

std::shared_ptr<ErrorDigest> ErrorDigest::Make(interfaces::Mailer& mailer, std::string to, std::string subject,
                                               DigestLimits limits) {
    return std::make_shared<ErrorDigest>(mailer, std::move(to), std::move(subject), limits);
}

void ErrorDigest::Report(std::string_view text, const asio::any_io_executor& ex) {
    bool start = false;
    {
        std::lock_guard lk(mu_);
        AddLocked(pending_, text, 1, std::chrono::system_clock::now());
        start = !std::exchange(running_, true);
    }
    if (start) asio::co_spawn(ex, Run(shared_from_this()), asio::detached);
}

void ErrorDigest::AddLocked(Batch& into, std::string_view text, std::uint64_t times,
                            std::chrono::system_clock::time_point at) {
    if (into.count == 0) into.first = at;
    into.last = std::max(into.last, at);
    into.count += times;
    const std::string_view kept = Cut(text, limits_.maxTextBytes);
    for (auto& [t, n] : into.texts) {
        if (t == kept) {
            n += times;
            return;
        }
    }
    if (into.texts.size() < limits_.maxTexts) into.texts.emplace_back(std::string(kept), times);
    else into.untold += times;
}

// A batch whose mail failed goes back in front of what came meanwhile, to go out with the next mail.
void ErrorDigest::MergeBackLocked(Batch older) {
    Batch newer = std::exchange(pending_, std::move(older));
    if (newer.count == 0) return;
    for (const auto& [text, n] : newer.texts) AddLocked(pending_, text, n, newer.last);
    pending_.count += newer.untold;
    pending_.untold += newer.untold;
}

asio::awaitable<void> ErrorDigest::Run(std::shared_ptr<ErrorDigest> self) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        Batch batch;
        std::optional<Clock::time_point> notBefore;
        {
            std::lock_guard lk(self->mu_);
            if (self->pending_.count == 0) {
                self->running_ = false;  // the next report starts a new sender
                co_return;
            }
            const auto now = Clock::now();
            if (self->lastMail_ && now < *self->lastMail_ + self->limits_.period) {
                notBefore = *self->lastMail_ + self->limits_.period;
            } else {
                batch = std::exchange(self->pending_, Batch{});
                self->lastMail_ = now;  // a failed attempt counts too: retries come once a period
            }
        }
        if (notBefore) {
            timer.expires_at(*notBefore);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        Status sent;
        try {
            sent = co_await self->mailer_.Send(self->to_, self->subject_, Body(batch, self->limits_));
        } catch (const std::exception& e) {
            sent = Fail(Error::Plain(e.what()));
        }
        if (!sent) {
            std::lock_guard lk(self->mu_);
            self->MergeBackLocked(std::move(batch));
        }
    }
}

std::string ErrorDigest::Body(const Batch& b, const DigestLimits& limits) {
    if (b.count == 1 && b.texts.size() == 1) return b.texts.front().first;
    std::string out =
        std::to_string(b.count) + " internal errors from " + LogStamp(b.first) + " to " + LogStamp(b.last) +
        " (UTC), " +
        (b.texts.size() == 1 ? std::string("one text") : std::to_string(b.texts.size()) + " distinct texts") + ":";
    for (const auto& [text, n] : b.texts) out += "\n\n" + Times(n) + ": " + text;
    if (b.untold > 0)
        out += "\n\n" + std::to_string(b.untold) + (b.untold == 1 ? " more error" : " more errors") +
               " whose texts were not kept (one mail keeps at most " + std::to_string(limits.maxTexts) +
               " distinct texts).";
    return out;
}

}  // namespace quorvalent::services::mailer
