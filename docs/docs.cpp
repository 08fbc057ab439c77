#include "docs/docs.h"

#include "internal/core/embedded.h"

namespace quorvalent::docs {

namespace {

// docs/swagger.json, compiled in by cmake/embed.cmake. Its insertion points: {{schemes}} (a JSON
// list), {{description}}, {{title}}, {{version}}, {{host}}, {{basePath}}.
std::string_view Template() {
    std::string_view text = embedded::Find(embedded::Docs(), "swagger.json").value();
    // The file ends with a line feed, as text files do; the document does not.
    if (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

}  // namespace

server::SwaggerSpec SwaggerInfo{
    .version = "1.0",
    .host = "",
    .basePath = "",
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
