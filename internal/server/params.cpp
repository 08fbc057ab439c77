/*
 * Parses a path parameter with the same ParseInt the router matches with, or answers 400 quoting
 * the text it got.
 */
#include "internal/server/params.h"

#include "internal/server/router.h"

namespace quorvalent::server {

Result<std::int64_t> IntParam(const Context& ctx, std::string_view name) {
    auto text = ctx.Param(name);
    auto v = helpers::ParseInt(text);
    if (!v) return HttpFail(400, "strconv.ParseInt: parsing \"" + std::string(text) + "\": invalid syntax");
    return *v;
}

}  // namespace quorvalent::server
