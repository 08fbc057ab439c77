#pragma once
// The registry of API descriptions and the UI handler that serves one of them, with the
// Swagger UI's pages, under "/docs/".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/http.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::server {

// An API description kept as a template with the insertion points {{schemes}}, {{description}},
// {{title}}, {{version}}, {{host}} and {{basePath}}; filled anew on every read.
struct SwaggerSpec {
    std::string version;
    std::string host;
    std::string basePath;
    std::vector<std::string> schemes;
    std::string title;
    std::string description;
    std::string instanceName;
    std::string_view templ;

    std::string ReadDoc() const;
};

// Registers a description that lives as long as the process. A second registration under the
// same name is a programming fault and ends the process.
void RegisterSwagger(const std::string& name, const SwaggerSpec& doc);
// The filled document registered under the name, or nullopt.
std::optional<std::string> ReadSwaggerDoc(std::string_view name);

// The registry name that the UI serves, and its route.
inline constexpr std::string_view kSwaggerInstance = "swagger";
inline constexpr std::string_view kDocsRoute = "/docs/*";

// The page's start-up script, served beside the UI's own files.
inline constexpr std::string_view kDocsStartScript = "docs-init.js";

// The UI's prefix: the route without its "*", with the comma-separated parts of an
// "X-Forwarded-Prefix" header, each without trailing slashes, joined in front of it. A joined
// value that is not a plain path of this site ("/a/b": no "//", no scheme, no dot segments, only
// letters, digits and "-._~") is ignored.
std::string DocsPrefix(std::string_view routeBase, std::optional<std::string_view> forwardedPrefix);

// GET "/docs/*". The prefix is worked out for every request, from "X-Forwarded-Prefix" only when
// the peer is one of TRUSTED_PROXIES. Every answer carries the front-end's page headers.
Handler DocsHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::server
