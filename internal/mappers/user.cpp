#include "internal/mappers/user.h"

#include "internal/helpers/text.h"

namespace quorvalent::mappers {

namespace {
models::NullString Valid(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    auto t = helpers::TrimSpace(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}
}  // namespace

models::UpdateUserRequest ConvertToUpdateUserRequestModel(std::int64_t id, const std::optional<std::string>& username,
                                                          const std::optional<std::string>& passwordHash) {
    return models::UpdateUserRequest{.ID = id, .Username = Valid(username), .Password = Valid(passwordHash)};
}

}  // namespace quorvalent::mappers
