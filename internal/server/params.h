#pragma once
#include <cstdint>
#include <string_view>

#include "internal/core/error.h"
#include "internal/server/http.h"

namespace quorvalent::server {

// Reads an integer path parameter; a failure is a 400 with the conversion error's text. The
// routes only match integers, so this fails only if a route and its handler disagree.
Result<std::int64_t> IntParam(const Context& ctx, std::string_view name);

}  // namespace quorvalent::server
