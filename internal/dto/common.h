#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct ErrorResponse {
    std::string Error;
    static constexpr std::string_view TypeName = "ErrorResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Error", "error", &ErrorResponse::Error)}; }
};

struct EmptyResponse {
    static constexpr std::string_view TypeName = "EmptyResponse";
    static constexpr auto fields() { return std::tuple{}; }
};

}  // namespace quorvalent::dto
