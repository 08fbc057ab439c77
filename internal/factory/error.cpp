#include "internal/factory/error.h"

namespace quorvalent::factory {

std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const std::vector<server::FieldError>& errors) {
    std::vector<dto::ValidateErrorResponse> out;
    out.reserve(errors.size());
    for (const auto& e : errors) out.push_back(dto::ValidateErrorResponse{e.field, e.tag, e.param});
    return out;
}

}  // namespace quorvalent::factory
