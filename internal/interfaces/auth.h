#pragma once
#include <boost/asio/awaitable.hpp>

#include <string>

#include "internal/core/error.h"

namespace quorvalent::models {
struct User;
}  // namespace quorvalent::models

namespace quorvalent::interfaces {

// Password hashes and bearer tokens. Safe for concurrent use.
class Auth {
public:
    virtual ~Auth() = default;

    // A bcrypt "$2a$" hash at cost 10 with a fresh salt. Fails when the random source fails or
    // the password holds a NUL byte within its first 72 bytes (which bcrypt cannot represent).
    virtual boost::asio::awaitable<Result<std::string>> GeneratePasswordHash(std::string password) const = 0;

    // True when `hash` is a well-formed bcrypt text and the password matches it; false for
    // everything else, a malformed hash included.
    virtual boost::asio::awaitable<bool> IsCorrectPassword(std::string password, std::string hash) const = 0;

    // An HS256 token for the user (id, name and credential version) that expires JWT_LIFETIME
    // seconds from now.
    virtual Result<std::string> GenerateToken(const models::User& user) const = 0;
};

}  // namespace quorvalent::interfaces
