#pragma once
// Answers that grow with the household (the place tree, the things of a place's subtree, a
// search) can take hundreds of megabytes while they are built and written: eight at once of a
// large household would take gigabytes, and a reader that does not read holds its answer until
// the write times out. So a route that can answer that much is marked in the route table, and
// its requests take a slot, of which there are few, and few per client address, for as long as
// the answer is built and written; past a short wait they are answered 503 with Retry-After.
//
// Small answers must not pay for it: the size of the last answer is kept per route and path
// parameters, and a request whose last answer was small goes straight on. One never answered
// before takes a slot, so that a first wave of large requests is held back as well.
//
// When a slot is given back, the memory freed by its answer is returned to the system (the
// allocator keeps it otherwise) before a waiting request gets the slot.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvalent::server {

struct LargeAnswerLimits {
    std::size_t largeBytes = std::size_t{1} << 20;             // an answer of this many bytes is large
    std::size_t slots = 2;                                     // large answers built or written at once
    std::size_t perAddress = 1;                                // of them, one client address's
    std::chrono::milliseconds wait{std::chrono::seconds(30)};  // longest wait for a slot, then 503
    std::size_t remembered = 4096;                             // keys whose last answer size is kept
};

class LargeAnswers : public std::enable_shared_from_this<LargeAnswers> {
public:
    static std::shared_ptr<LargeAnswers> Make(LargeAnswerLimits limits = {});
    explicit LargeAnswers(LargeAnswerLimits limits) : limits_(limits) {}

    // Held while a large answer is built and written; gives its slot back when destroyed.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : owner_(std::move(other.owner_)), unit_(std::move(other.unit_)) {}
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        friend class LargeAnswers;
        Slot(std::shared_ptr<LargeAnswers> owner, std::string unit)
            : owner_(std::move(owner)),
              unit_(std::move(unit)) {}
        std::shared_ptr<LargeAnswers> owner_;  // null for a request that needs no slot
        std::string unit_;
    };

    // A slot for the request known by `key` from the client `unit`, or an empty one when its last
    // answer was small; the seconds to retry after when none came free in time.
    boost::asio::awaitable<std::expected<Slot, int>> Enter(std::string key, std::string unit);
    // The size of an answer just built for `key`.
    void Record(const std::string& key, std::size_t bytes);

    std::size_t InUse() const;

private:
    struct Waiter;
    bool FreeFor(const std::string& unit) const;  // with mu_ held
    void Take(const std::string& unit);           // with mu_ held
    void Give(const std::string& unit);
    void GrantWaiters();

    const LargeAnswerLimits limits_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::size_t> sizes_;
    std::size_t used_ = 0;
    std::unordered_map<std::string, std::size_t> byUnit_;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

// Returns freed heap memory to the system on a thread of its own (it walks every arena), then
// calls `then` on that thread.
void ReleaseFreedMemory(std::function<void()> then = {});

}  // namespace quorvalent::server
