#pragma once
// A limit on password guessing, for the login and the metrics page's Basic authentication.
//
// Failures are counted per client address, per user name and per pair of the two, each in a
// window that starts with its first failure:
//  - an address with `perAddress` failures in its window is refused whatever name it tries;
//  - a name with `perName` failures in its window is refused to every address that failed for
//    that name in its own window, so that the guesser stops while the account's owner, who has
//    not been guessing, still gets in with the right password.
// A refused attempt is answered 429 with Retry-After and is not checked at all. An attempt counts
// as a failure from the moment it is let through, so that guesses sent at once cannot slip past
// the limit while their passwords are being checked; a success or an attempt that ends without a
// verdict (an internal error) takes its count back, and a success forgives the pair.
//
// The table is shared by every worker thread under one mutex, holds at most `maxEntries`
// entries (expired ones go first, then the oldest) and forgets an entry when its window ends.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/server/http.h"

namespace quorvalent::server {

struct GuessLimits {
    std::chrono::seconds window{300};
    int perAddress = 20;
    int perName = 5;
    std::size_t maxEntries = 30000;
};

// The proxies of TRUSTED_PROXIES: addresses and networks ("10.0.0.0/8", "fd00::/8").
class TrustedProxies {
public:
    // Entries are separated by commas; blanks are ignored. Entries that are neither an address nor
    // a network are left out and listed in `invalid`.
    static TrustedProxies Parse(std::string_view text, std::vector<std::string>* invalid = nullptr);
    bool Contains(std::string_view address) const;
    bool Empty() const { return nets_.empty(); }

private:
    struct Net {
        std::array<unsigned char, 16> bytes{};  // IPv4 in the first four
        bool v4 = false;
        unsigned prefix = 0;
    };
    std::vector<Net> nets_;
};

// What one client address is counted as, by every limit per address: an IPv4 address as it is
// (also when written as ::ffff:a.b.c.d), an IPv6 address by its /64, which one client usually holds.
std::string AddressUnit(std::string_view address);

// The client's address: the peer's, or, when the peer is a trusted proxy, the last address in
// X-Forwarded-For that is not itself a trusted proxy (the one the nearest proxy saw). A header the
// proxy cannot have written (an entry that is no address) leaves the peer's address.
std::string ClientAddress(const Request& req, const TrustedProxies& proxies);

class GuessLimit : public std::enable_shared_from_this<GuessLimit> {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<GuessLimit> Make(GuessLimits limits = {},
                                            std::function<Clock::time_point()> now = Clock::now);

    // An attempt let through. Failed() keeps its count; Succeeded() or dropping it undecided takes
    // the count back.
    class Attempt {
    public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        ~Attempt();
        void Failed();
        void Succeeded();

    private:
        friend class GuessLimit;
        struct Mark {
            std::string key;
            Clock::time_point start;  // the window the count went into
        };
        Attempt(std::shared_ptr<GuessLimit> limit, std::array<Mark, 3> marks)
            : limit_(std::move(limit)),
              marks_(std::move(marks)) {}
        std::shared_ptr<GuessLimit> limit_;  // null once decided
        std::array<Mark, 3> marks_;          // address, name, pair
    };

    // The attempt, or the whole seconds to wait before the next one is let through.
    std::expected<Attempt, int> Try(std::string_view name, std::string_view address);

    std::size_t Entries() const;

    GuessLimit(GuessLimits limits, std::function<Clock::time_point()> now) : limits_(limits), now_(std::move(now)) {}

private:
    struct Entry {
        int count = 0;
        Clock::time_point start;
    };
    bool Live(const Entry& e, Clock::time_point now) const { return now < e.start + limits_.window; }
    // The live entry of a key, or null.
    const Entry* FindLocked(const std::string& key, Clock::time_point now) const;
    Clock::time_point CountLocked(const std::string& key, Clock::time_point now);
    void MakeRoomLocked(Clock::time_point now);
    void Undo(const std::array<Attempt::Mark, 3>& marks, bool forgivePair);

    const GuessLimits limits_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
};

// The one table of the routes that check an account's password (the login, and the change of
// one's own name or password), per `owner` (the service container), so that a guesser cannot
// spread its tries over them. It lives while a route holds it.
std::shared_ptr<GuessLimit> PasswordGuesses(const void* owner);

// The answer to a refused login: 429 with Retry-After.
Error TooManyGuesses(int retryAfterSeconds);

}  // namespace quorvalent::server
