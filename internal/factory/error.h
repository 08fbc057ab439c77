#pragma once
// The validation answer: one ValidateErrorResponse per failed field, in the validator's order.
#include <vector>

#include "internal/dto/validate_error.h"
#include "internal/server/validate.h"

namespace quorvalent::factory {

std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const std::vector<server::FieldError>& errors);

}  // namespace quorvalent::factory
