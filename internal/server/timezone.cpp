/*
 * Looks up one request header, under the configured name or the default, and keeps its text on the
 * context.
 */
#include "internal/server/timezone.h"

namespace quorvalent::server::timezone {

void Apply(Context& ctx, const Config& cfg) {
    const std::string_view name =
        cfg.HeaderName.empty() ? std::string_view(kDefaultHeader) : std::string_view(cfg.HeaderName);
    if (auto value = ctx.req.Header(name)) ctx.timezone = std::string(*value);
}

}  // namespace quorvalent::server::timezone
