#pragma once
// Whether a verified token still speaks for its account: the account that it names by id exists
// and has the credential version that the token was issued with. Changing an account's name or
// password raises its version (internal/repositories/user.cpp), so that every earlier token is
// refused, and a name that passes to another account never carries a token along.
//
// Versions are read from the database at most once per kCacheLifetime for each account and worker
// thread, so that the check costs a lookup in a small table on nearly every request. A change made
// through this process is seen at once (Forget); one made through another process within that
// lifetime.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "internal/core/error.h"

namespace quorvalent::interfaces {
class UserRepository;
}  // namespace quorvalent::interfaces

namespace quorvalent::server::credentials {

inline constexpr std::chrono::milliseconds kCacheLifetime{1000};
// Accounts remembered per thread; past it the table starts again empty.
inline constexpr std::size_t kCacheEntries = 4096;
// The 403 text of a token whose account is gone, whose version is stale, or that carries no
// account at all (as the tokens of releases before credential versions).
inline constexpr const char* kRevoked = "Token is no longer valid";

// The account id of the token's claims ("sub", decimal text) when its version ("ver") is the
// account's; else 403 kRevoked, or the database's error unchanged when it cannot be read.
boost::asio::awaitable<Result<std::int64_t>> Check(const boost::json::object& claims,
                                                   const interfaces::UserRepository& users);

// Makes every thread read the versions again; called once an account's change is committed.
void Forget();

}  // namespace quorvalent::server::credentials
