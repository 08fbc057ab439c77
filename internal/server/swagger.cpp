#include "internal/server/swagger.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "docs/docs.h"
#include "internal/core/embedded.h"
#include "internal/core/json.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/guess_limit.h"
#include "internal/server/static_files.h"

namespace quorvalent::server {

namespace {

// The docs package registers the description from a static initialiser. Naming its object here
// keeps that object file in the link of every program that serves the UI.
[[gnu::used]] const SwaggerSpec* const kLinkedDocs = &docs::SwaggerInfo;

struct Registry {
    std::shared_mutex mu;
    std::map<std::string, const SwaggerSpec*, std::less<>> specs;
};

// Reached from static initialisers of other files, so it is built on first use.
Registry& TheRegistry() {
    static Registry r;
    return r;
}

// Line feeds, tabs and double quotes, so that the text can stand inside a JSON string.
std::string EscapeDescription(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string_view ContentType(std::string_view name) {
    auto ends = [&](std::string_view ext) { return name.ends_with(ext); };
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".html")) return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// A prefix counts only as a plain path on this site: "/" and segments of letters, digits and
// "-._~", none empty (no "//", which a browser reads as another host), none "." or "..", and no
// scheme, query or escape.
bool IsPlainPath(std::string_view p) {
    if (p.empty() || p.front() != '/') return false;
    std::size_t start = 1;
    while (start <= p.size()) {
        const auto end = std::min(p.find('/', start), p.size());
        const auto seg = p.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

// For the value of an HTML attribute.
std::string EscapeAttribute(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Every "X-Forwarded-Prefix" line, joined as one comma-separated list.
std::optional<std::string> ForwardedPrefixHeader(const Request& req) {
    std::optional<std::string> out;
    for (const auto& [k, v] : req.headers) {
        if (!helpers::IEquals(k, "X-Forwarded-Prefix")) continue;
        if (out) out->push_back(',');
        else out.emplace();
        out->append(v);
    }
    return out;
}

// The page names the document's address in an attribute that the start-up script (a file of its
// own, since the page allows no inline script) reads.
std::string RenderIndex(std::string_view docUrl) {
    std::string page(embedded::Find(embedded::Pages(), "swagger_index.html").value());
    const std::string_view mark = "{{DOC_URL}}";
    if (auto at = page.find(mark); at != std::string::npos) page.replace(at, mark.size(), EscapeAttribute(docUrl));
    return page;
}

}  // namespace

std::string SwaggerSpec::ReadDoc() const {
    std::string out;
    out.reserve(templ.size() + 256);
    std::size_t i = 0;
    while (i < templ.size()) {
        auto open = templ.find("{{", i);
        auto close = open == std::string_view::npos ? open : templ.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out.append(templ.substr(i));
            break;
        }
        out.append(templ.substr(i, open - i));
        auto key = templ.substr(open + 2, close - open - 2);
        if (key == "schemes") out += json::Write(schemes);
        else if (key == "description") out += EscapeDescription(description);
        else if (key == "title") out += title;
        else if (key == "version") out += version;
        else if (key == "host") out += host;
        else if (key == "basePath") out += basePath;
        else out.append(templ.substr(open, close + 2 - open));
        i = close + 2;
    }
    return out;
}

void RegisterSwagger(const std::string& name, const SwaggerSpec& doc) {
    auto& r = TheRegistry();
    std::unique_lock lock(r.mu);
    if (!r.specs.emplace(name, &doc).second) {
        std::fprintf(stderr, "API description registered twice: %s\n", name.c_str());
        std::abort();
    }
}

std::optional<std::string> ReadSwaggerDoc(std::string_view name) {
    auto& r = TheRegistry();
    std::shared_lock lock(r.mu);
    auto it = r.specs.find(name);
    if (it == r.specs.end()) return std::nullopt;
    return it->second->ReadDoc();
}

std::string DocsPrefix(std::string_view routeBase, std::optional<std::string_view> forwardedPrefix) {
    std::string front;
    if (forwardedPrefix) {
        std::string_view rest = *forwardedPrefix;
        while (true) {
            auto comma = rest.find(',');
            auto part = helpers::TrimBlanks(rest.substr(0, comma));
            while (!part.empty() && part.back() == '/') part.remove_suffix(1);
            front.append(part);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (!front.empty() && !IsPlainPath(front)) front.clear();
    return front + std::string(routeBase);
}

Handler DocsHandler(const interfaces::ServiceProvider& sp) {
    auto proxies = TrustedProxies::Parse(sp.GetEnvService().GetTrustedProxies());
    return [proxies = std::move(proxies)](Context& ctx) -> boost::asio::awaitable<Status> {
        // Worked out for each request and never kept: only a proxy of TRUSTED_PROXIES may say
        // under which path the site is seen.
        std::optional<std::string> forwarded;
        if (proxies.Contains(ctx.req.remote)) forwarded = ForwardedPrefixHeader(ctx.req);
        std::string_view route = kDocsRoute;
        route.remove_suffix(1);  // the "*"
        const std::string prefix =
            DocsPrefix(route, forwarded ? std::optional<std::string_view>(*forwarded) : std::nullopt);
        SetPageSecurityHeaders(ctx.res);

        const std::string_view name = ctx.Param("*");
        if (name.empty()) {
            ctx.res.status = 301;
            ctx.res.SetHeader("Location", prefix + "index.html");
            co_return Status{};
        }
        if (name == "doc.json") {
            auto doc = ReadSwaggerDoc(kSwaggerInstance);
            if (!doc) co_return HttpFail(500, "no API description registered as " + std::string(kSwaggerInstance));
            ctx.res.status = 200;
            ctx.res.SetHeader("Content-Type", "application/json");
            ctx.res.body = std::move(*doc);
            co_return Status{};
        }
        if (name == "index.html") {
            ctx.res.status = 200;
            ctx.res.SetHeader("Content-Type", "text/html");
            ctx.res.body = RenderIndex(prefix + "doc.json");
            co_return Status{};
        }
        auto bytes = name == kDocsStartScript ? embedded::Find(embedded::Pages(), "swagger_init.js")
                                              : embedded::Find(embedded::SwaggerUi(), name);
        if (bytes) {
            ctx.res.status = 200;
            ctx.res.SetHeader("Content-Type", std::string(ContentType(name)));
            ctx.res.body = std::string(*bytes);
            co_return Status{};
        }
        co_return HttpFail(404, "Cannot " + ctx.req.method + " " + std::string(name));
    };
}

}  // namespace quorvalent::server
