#pragma once
#include <string_view>

namespace quorvalent::helpers {

// Removes surrounding white space (blank, tab, line feed, carriage return, vertical tab, form feed).
std::string_view TrimSpace(std::string_view s);

}  // namespace quorvalent::helpers
