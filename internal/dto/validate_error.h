#pragma once
// One failed validation rule, as the validation answer (a JSON array of these) reports it.
#include <string>
#include <string_view>
#include <tuple>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct ValidateErrorResponse {
    std::string Field;  // type name, ".", declared field name
    std::string Tag;    // the rule: "required"
    std::string Value;  // the rule's parameter; empty for "required"

    static constexpr std::string_view TypeName = "ValidateErrorResponse";
    static constexpr auto fields() {
        using namespace quorvalent::fields;
        return std::tuple{F("Field", "field", &ValidateErrorResponse::Field),
                          F("Tag", "tag", &ValidateErrorResponse::Tag),
                          F("Value", "value", &ValidateErrorResponse::Value)};
    }
};

}  // namespace quorvalent::dto
