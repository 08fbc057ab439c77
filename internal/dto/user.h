#pragma once
#include <optional>
#include <string>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct LoginRequest {
    std::string Username;
    std::string Password;
    static constexpr std::string_view TypeName = "LoginRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Username", "username", &LoginRequest::Username, Required),
                          F("Password", "password", &LoginRequest::Password, Required)};
    }
};

struct LoginResponse {
    std::string Token;
    static constexpr std::string_view TypeName = "LoginResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Token", "token", &LoginResponse::Token)}; }
};

struct UserResponse {
    std::string Username;
    static constexpr std::string_view TypeName = "UserResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Username", "username", &UserResponse::Username)}; }
};

struct AddUserRequest {
    std::string Username;
    std::string Password;
    static constexpr std::string_view TypeName = "AddUserRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Username", "username", &AddUserRequest::Username, Required),
                          F("Password", "password", &AddUserRequest::Password, Required)};
    }
};

// A new name or password needs the current password as well: a token alone (one left in a
// browser, or read by someone else) must not be enough to take the account over.
struct UpdateUserRequest {
    std::optional<std::string> Username;
    std::optional<std::string> Password;
    std::optional<std::string> CurrentPassword;
    static constexpr std::string_view TypeName = "UpdateUserRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Username", "username", &UpdateUserRequest::Username),
                          F("Password", "password", &UpdateUserRequest::Password),
                          F("CurrentPassword", "current_password", &UpdateUserRequest::CurrentPassword)};
    }
};

}  // namespace quorvalent::dto
