#pragma once
#include <optional>
#include <string>

#include "internal/models/models.h"

namespace quorvalent::mappers {

// Each text is trimmed of surrounding blanks and becomes a valid field only when it was given
// and is non-empty after trimming.
models::UpdateUserRequest ConvertToUpdateUserRequestModel(std::int64_t id, const std::optional<std::string>& username,
                                                          const std::optional<std::string>& passwordHash);

}  // namespace quorvalent::mappers
