#include "docs/docs.h"

#include "internal/api/v1/routes.h"
#include "internal/server/api_doc.h"

namespace quorvalent::docs {

namespace {

// Made once from the route table (internal/server/api_doc.cpp). Its insertion points:
// {{schemes}} (a JSON list), {{description}}, {{title}}, {{version}}, {{host}}, {{basePath}}.
// This server names neither a host nor a base path: clients use the page's own.
constexpr std::string_view kHost = "";
constexpr std::string_view kBasePath = "";

std::string_view Template() {
    static const std::string text = server::ApiDocumentTemplate(api::v1::RouteTable(), {.host = !kHost.empty(), .basePath = !kBasePath.empty()});
    return text;
}

}  // namespace

server::SwaggerSpec SwaggerInfo{
    .version = "1.0",
    .host = std::string(kHost),
    .basePath = std::string(kBasePath),
    .schemes = {},
    .title = "Quorvalent API",
    .description = "",
    .instanceName = std::string(server::kSwaggerInstance),
    .templ = Template(),
};

namespace {
// Registration at program initialisation, before main.
[[maybe_unused]] const bool registered = [] {
    server::RegisterSwagger(SwaggerInfo.instanceName, SwaggerInfo);
    return true;
}();
}  // namespace

}  // namespace quorvalent::docs
