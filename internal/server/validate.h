#pragma once
// The validator of request records. The only rule is "required", read from each record's field
// declaration (fields.h). The same declaration, flattened into a table of slots, drives the body
// readers in bind.h, so that their parsing code is compiled once instead of once per record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::server {

// One failed rule.
struct FieldError {
    std::string field;  // the record's type name, ".", the field's declared name
    std::string tag;    // the rule that failed: "required"
    std::string param;  // the rule's parameter; "required" has none
};

namespace detail {

// The member types a request record may have.
enum class Slot : unsigned char { String, Int64, OptString, OptInt64 };

struct FieldSlot {
    std::string_view name;  // declared name: validation paths, form and XML names
    std::string_view key;   // JSON key
    Slot slot;
    unsigned flags;
    void* (*member)(void* record);  // address of the member inside a record
};

struct RecordInfo {
    std::string_view typeName;
    const FieldSlot* fields;
    std::size_t count;
};

template <class M>
consteval Slot SlotOf() {
    if constexpr (std::is_same_v<M, std::string>) return Slot::String;
    else if constexpr (std::is_same_v<M, std::int64_t>) return Slot::Int64;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>) return Slot::OptString;
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return Slot::OptInt64;
    else static_assert(sizeof(M) == 0, "request records hold std::string, std::int64_t or optionals of them");
}

template <class T, std::size_t I>
void* MemberOf(void* record) {
    constexpr auto f = std::get<I>(T::fields());
    return &(static_cast<T*>(record)->*(f.member));
}

template <class T, std::size_t... I>
constexpr auto MakeSlots(std::index_sequence<I...>) {
    constexpr auto fs = T::fields();
    static_assert(sizeof...(I) <= 64, "a request record has at most 64 fields");
    static_assert((std::is_same_v<typename std::tuple_element_t<I, decltype(fs)>::Class, T> && ...),
                  "every declared field must be a member of the record itself");
    static_assert((((std::get<I>(fs).flags & fields::Embed) == 0) && ...),
                  "request records do not embed other records");
    return std::array<FieldSlot, sizeof...(I)>{FieldSlot{
        std::get<I>(fs).name, std::get<I>(fs).key, SlotOf<typename std::tuple_element_t<I, decltype(fs)>::Member>(),
        std::get<I>(fs).flags, &MemberOf<T, I>}...};
}

template <fields::Record T>
inline constexpr auto kSlots = MakeSlots<T>(std::make_index_sequence<std::tuple_size_v<decltype(T::fields())>>{});

template <fields::Record T>
constexpr RecordInfo MakeRecordInfo() {
    static_assert(
        requires { std::string_view(T::TypeName); }, "a request record declares its TypeName");
    return RecordInfo{T::TypeName, kSlots<T>.data(), kSlots<T>.size()};
}

template <fields::Record T>
inline constexpr RecordInfo kRecord = MakeRecordInfo<T>();

std::vector<FieldError> ValidateRecord(const RecordInfo& info, const void* record);

}  // namespace detail

// The failures of the record's rules, in declaration order; empty when it is valid.
template <fields::Record T>
std::vector<FieldError> Validate(const T& record) {
    return detail::ValidateRecord(detail::kRecord<T>, &record);
}

}  // namespace quorvalent::server
