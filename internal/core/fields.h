#pragma once
// Each body type declares its fields once: the declared name (used by validation messages and by
// form and XML binding), the JSON key, the member, and its rules. The JSON writer, the body
// readers and the validator all read this one declaration.
//
//   struct LoginRequest {
//       std::string Username;
//       std::string Password;
//       static constexpr std::string_view TypeName = "LoginRequest";
//       static constexpr auto fields() {
//           using namespace quorvalent::fields;
//           return std::tuple{F("Username", "username", &LoginRequest::Username, Required),
//                             F("Password", "password", &LoginRequest::Password, Required)};
//       }
//   };
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quorvalent::fields {

enum Flags : unsigned {
    None = 0,
    Required = 1u << 0,  // validation rule "required"
    Embed = 1u << 1,     // a record member whose fields are written at the same level
};

template <class C, class M>
struct Field {
    using Class = C;
    using Member = M;
    std::string_view name;
    std::string_view key;
    M C::*member;
    unsigned flags;
};

template <class C, class M>
constexpr Field<C, M> F(std::string_view name, std::string_view key, M C::*member, unsigned flags = None) {
    return Field<C, M>{name, key, member, flags};
}

template <class T>
concept Record = requires { T::fields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Calls fn(field) for every declared field of T, in declaration order.
template <Record T, class Fn>
constexpr void ForEach(Fn&& fn) {
    std::apply([&](auto const&... f) { (fn(f), ...); }, T::fields());
}

}  // namespace quorvalent::fields
