#include "internal/server/large_answers.h"

#include <malloc.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

namespace quorvalent::server {

namespace asio = boost::asio;

struct LargeAnswers::Waiter {
    explicit Waiter(const asio::any_io_executor& ex, std::string u) : timer(ex), unit(std::move(u)) {}
    asio::steady_timer timer;  // touched only on its own executor
    std::string unit;
    bool granted = false;  // under mu_
};

std::shared_ptr<LargeAnswers> LargeAnswers::Make(LargeAnswerLimits limits) {
    return std::make_shared<LargeAnswers>(limits);
}

LargeAnswers::Slot::~Slot() {
    if (owner_) owner_->Give(unit_);
}

bool LargeAnswers::FreeFor(const std::string& unit) const {
    if (used_ >= limits_.slots) return false;
    const auto it = byUnit_.find(unit);
    return it == byUnit_.end() || it->second < limits_.perAddress;
}

void LargeAnswers::Take(const std::string& unit) {
    ++used_;
    ++byUnit_[unit];
}

void LargeAnswers::Give(const std::string& unit) {
    {
        std::lock_guard lk(mu_);
        --used_;
        if (const auto it = byUnit_.find(unit); it != byUnit_.end() && --it->second == 0) byUnit_.erase(it);
    }
    // What the answer left goes back to the system before the next large answer begins, so that
    // their peaks do not add up.
    ReleaseFreedMemory([self = shared_from_this()] { self->GrantWaiters(); });
}

void LargeAnswers::GrantWaiters() {
    std::lock_guard lk(mu_);
    // The first waiters whose addresses are within their shares get the free slots.
    for (auto it = waiting_.begin(); it != waiting_.end() && used_ < limits_.slots;) {
        if (!FreeFor((*it)->unit)) {
            ++it;
            continue;
        }
        auto w = *it;
        it = waiting_.erase(it);
        Take(w->unit);
        w->granted = true;
        asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
    }
}

asio::awaitable<std::expected<LargeAnswers::Slot, int>> LargeAnswers::Enter(std::string key, std::string unit) {
    const auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> w;
    {
        std::lock_guard lk(mu_);
        if (const auto it = sizes_.find(key); it != sizes_.end() && it->second < limits_.largeBytes) co_return Slot{};
        // Whoever waits is held back by its address's share or by a full house: a slot given
        // back goes to the first waiter it can, so one free now is this request's.
        if (FreeFor(unit)) {
            Take(unit);
            co_return Slot(shared_from_this(), std::move(unit));
        }
        w = std::make_shared<Waiter>(ex, unit);
        waiting_.push_back(w);
    }
    w->timer.expires_after(limits_.wait);
    co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lk(mu_);
    if (w->granted) co_return Slot(shared_from_this(), std::move(unit));
    std::erase(waiting_, w);
    co_return std::unexpected(1);
}

void LargeAnswers::Record(const std::string& key, std::size_t bytes) {
    std::lock_guard lk(mu_);
    // A full table starts again: a forgotten key only costs its next request a slot.
    if (sizes_.size() >= limits_.remembered && !sizes_.contains(key)) sizes_.clear();
    sizes_[key] = bytes;
}

std::size_t LargeAnswers::InUse() const {
    std::lock_guard lk(mu_);
    return used_;
}

void ReleaseFreedMemory(std::function<void()> then) {
    struct Trimmer {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::function<void()>> after;
        bool asked = false;
    };
    // Never destroyed: the thread may still wait on it while the process exits.
    static Trimmer* const trimmer = [] {
        auto* t = new Trimmer;
        std::thread([t] {
            for (;;) {
                std::vector<std::function<void()>> after;
                {
                    std::unique_lock lk(t->mu);
                    t->cv.wait(lk, [t] { return t->asked; });
                    t->asked = false;
                    after.swap(t->after);
                }
                ::malloc_trim(0);
                for (auto& f : after) f();
            }
        }).detach();
        return t;
    }();
    {
        std::lock_guard lk(trimmer->mu);
        trimmer->asked = true;
        if (then) trimmer->after.push_back(std::move(then));
    }
    trimmer->cv.notify_one();
}

}  // namespace quorvalent::server
