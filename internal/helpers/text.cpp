#include "internal/helpers/text.h"

namespace quorvalent::helpers {

std::string_view TrimSpace(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace quorvalent::helpers
