#include "internal/server/credentials.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "internal/interfaces/repositories.h"

namespace quorvalent::server::credentials {

namespace {

using Clock = std::chrono::steady_clock;

struct TokenUser {
    std::int64_t id = 0;
    std::int64_t version = 0;
};

std::optional<TokenUser> FromClaims(const boost::json::object& claims) {
    const auto* sub = claims.if_contains("sub");
    const auto* ver = claims.if_contains("ver");
    if (!sub || !sub->is_string() || !ver || !ver->is_int64()) return std::nullopt;
    const std::string_view text = sub->get_string();
    TokenUser u;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u.id);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    u.version = ver->get_int64();
    return u;
}

// Raised by Forget; a thread whose table is of an older generation empties it first.
std::atomic<std::uint64_t> generation{0};

struct Entry {
    std::int64_t version = 0;
    Clock::time_point read;
};

struct Cache {
    std::uint64_t generation = 0;
    std::unordered_map<std::int64_t, Entry> entries;
};

// Not inlined, and called afresh after every suspension: a coroutine must not keep the address of
// one thread's table across a co_await.
[[gnu::noinline]] Cache& ThreadCache() {
    thread_local Cache cache;
    const auto now = generation.load(std::memory_order_acquire);
    if (cache.generation != now) {
        cache.entries.clear();
        cache.generation = now;
    }
    return cache;
}

std::unexpected<Error> Revoked() { return HttpFail(403, kRevoked); }

}  // namespace

boost::asio::awaitable<Result<std::int64_t>> Check(const boost::json::object& claims,
                                                   const interfaces::UserRepository& users) {
    const auto token = FromClaims(claims);
    if (!token) co_return Revoked();
    const auto now = Clock::now();
    {
        auto& cache = ThreadCache();
        if (auto it = cache.entries.find(token->id);
            it != cache.entries.end() && now - it->second.read < kCacheLifetime) {
            if (it->second.version == token->version) co_return token->id;
            // A newer token than the table knows was issued after a change through another
            // process: read again. An older one is stale.
            if (token->version < it->second.version) co_return Revoked();
        }
    }
    // A change committed while this read runs must not be remembered as the current version.
    const auto before = generation.load(std::memory_order_acquire);
    auto user = co_await users.GetByID(token->id);
    if (!user) {
        if (user.error().Is(Error::Kind::NotFound)) co_return Revoked();
        co_return Fail(std::move(user.error()));
    }
    auto& cache = ThreadCache();
    if (cache.generation == before) {
        if (cache.entries.size() >= kCacheEntries) cache.entries.clear();
        cache.entries[token->id] = Entry{user->CredentialVersion, now};
    }
    if (user->CredentialVersion != token->version) co_return Revoked();
    co_return token->id;
}

void Forget() { generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace quorvalent::server::credentials
