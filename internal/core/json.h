#pragma once
// The one JSON writer for every answer: compact, keys in declared order, "<", ">" and "&" as
// \u003c \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::json {

void AppendString(std::string& out, std::string_view s);
void AppendInt(std::string& out, std::int64_t v);

template <class T>
void Append(std::string& out, const T& v);

namespace detail {
template <class T>
void AppendFields(std::string& out, const T& v, bool& first) {
    fields::ForEach<T>([&](auto const& f) {
        const auto& m = v.*(f.member);
        using M = std::decay_t<decltype(m)>;
        if constexpr (fields::Record<M>) {
            if (f.flags & fields::Embed) {
                AppendFields(out, m, first);
                return;
            }
        }
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, f.key);
        out.push_back(':');
        Append(out, m);
    });
}
}  // namespace detail

// A body whose shape the field declarations cannot express writes itself, with the functions above.
template <class T>
concept SelfWriting = requires(const T& v, std::string& out) { v.AppendJson(out); };

template <class T>
void Append(std::string& out, const T& v) {
    if constexpr (SelfWriting<T>) {
        v.AppendJson(out);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        AppendString(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        AppendInt(out, static_cast<std::int64_t>(v));
    } else if constexpr (fields::IsOptional<T>::value) {
        if (v) Append(out, *v);
        else out += "null";
    } else if constexpr (fields::IsVector<T>::value) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            Append(out, e);
        }
        out.push_back(']');
    } else if constexpr (fields::Record<T>) {
        out.push_back('{');
        bool first = true;
        detail::AppendFields(out, v, first);
        out.push_back('}');
    } else {
        static_assert(sizeof(T) == 0, "type has no JSON form");
    }
}

template <class T>
std::string Write(const T& v) {
    std::string out;
    Append(out, v);
    return out;
}

}  // namespace quorvalent::json
