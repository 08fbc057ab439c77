#pragma once
// The API document's definitions, read from the bodies' own field declarations (core/fields.h):
// a route names its bodies with Body<T>(), and the document generator asks each for its schema.
// A member's C++ type decides the JSON type; std::optional is "x-nullable" (absent or null), a
// vector an array, a record a reference to its own definition, written once.
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::server {

// Definition name of a body in the document: "dto." and its type name.
std::string DefinitionName(std::string_view typeName);
std::string DefinitionRef(std::string_view typeName);

// Schemas the generator cannot read from field declarations: bodies written by hand (the flat
// place tree). Returns false for any other name.
bool HandWrittenDefinition(std::string_view typeName, boost::json::object& definitions);

namespace schema {

template <class T>
boost::json::object Of(boost::json::object& defs);

template <fields::Record T>
void Define(boost::json::object& defs);

template <class T>
boost::json::object Scalar() {
    if constexpr (std::is_same_v<T, bool>) return {{"type", "boolean"}};
    else if constexpr (std::is_integral_v<T>) return {{"type", "integer"}};
    else if constexpr (std::is_floating_point_v<T>) return {{"type", "number"}};
    else {
        static_assert(std::is_convertible_v<T, std::string_view>, "no JSON type for this member");
        return {{"type", "string"}};
    }
}

template <class T>
boost::json::object Of(boost::json::object& defs) {
    if constexpr (fields::IsOptional<T>::value) {
        auto s = Of<typename T::value_type>(defs);
        s["x-nullable"] = true;
        return s;
    } else if constexpr (fields::IsVector<T>::value) {
        return {{"type", "array"}, {"items", Of<typename T::value_type>(defs)}};
    } else if constexpr (fields::Record<T>) {
        Define<T>(defs);
        return {{"$ref", DefinitionRef(T::TypeName)}};
    } else {
        return Scalar<T>();
    }
}

// The properties of T's fields into `props` (an embedded record's at the same level), required
// keys into `required`.
template <fields::Record T>
void Properties(boost::json::object& defs, boost::json::object& props, boost::json::array& required) {
    fields::ForEach<T>([&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        if constexpr (fields::Record<M>) {
            if (f.flags & fields::Embed) {
                Properties<M>(defs, props, required);
                return;
            }
        }
        props[f.key] = Of<M>(defs);
        if (f.flags & fields::Required) required.emplace_back(f.key);
    });
}

template <fields::Record T>
void Define(boost::json::object& defs) {
    const auto name = DefinitionName(T::TypeName);
    if (defs.contains(name)) return;
    defs[name] = boost::json::object{};  // a record that contains itself stops here
    boost::json::object props;
    boost::json::array required;
    Properties<T>(defs, props, required);
    boost::json::object def{{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) def["required"] = std::move(required);
    defs[name] = std::move(def);
}

}  // namespace schema

// A body as a route names it: its type name and how to write its definition.
struct BodyDoc {
    std::string_view name;
    void (*define)(boost::json::object& definitions) = nullptr;
    explicit operator bool() const { return define != nullptr; }
};

template <class T>
constexpr BodyDoc Body() {
    if constexpr (fields::Record<T>) {
        return BodyDoc{T::TypeName, [](boost::json::object& defs) { schema::Define<T>(defs); }};
    } else {
        return BodyDoc{T::TypeName, [](boost::json::object& defs) { HandWrittenDefinition(T::TypeName, defs); }};
    }
}

}  // namespace quorvalent::server
