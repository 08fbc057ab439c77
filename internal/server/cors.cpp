#include "internal/server/cors.h"

#include <algorithm>

namespace quorvalent::server {

namespace {
std::string WithoutBlanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out.push_back(c);
    return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) return out;
        start = p + 1;
    }
}

// An entry such as "https://*.example.com" grants an origin of the same scheme whose labels,
// compared from the last one backwards, equal the entry's up to its "*" label.
bool MatchSubdomain(std::string_view origin, std::string_view pattern) {
    auto oc = origin.find(':');
    auto pc = pattern.find(':');
    if (oc == std::string_view::npos || pc == std::string_view::npos) return false;
    if (origin.substr(0, oc) != pattern.substr(0, pc)) return false;
    auto oi = origin.find("://");
    auto pi = pattern.find("://");
    if (oi == std::string_view::npos || pi == std::string_view::npos) return false;
    auto host = origin.substr(oi + 3);
    if (host.size() > 253) return false;
    auto ol = Split(host, '.');
    auto pl = Split(pattern.substr(pi + 3), '.');
    std::reverse(ol.begin(), ol.end());
    std::reverse(pl.begin(), pl.end());
    for (std::size_t i = 0; i < ol.size(); ++i) {
        if (pl.size() <= i) return false;
        if (pl[i] == "*") return true;
        if (pl[i] != ol[i]) return false;
    }
    return false;
}
}  // namespace

CorsConfig MakeCorsConfig(std::string_view originsSetting, std::string_view methodsSetting) {
    CorsConfig cfg;
    auto origins = WithoutBlanks(originsSetting);
    if (origins.empty()) origins = "*";
    for (auto o : Split(origins, ',')) cfg.origins.emplace_back(o);
    cfg.methods = WithoutBlanks(methodsSetting);
    if (cfg.methods.empty()) cfg.methods = "GET,POST,HEAD,PUT,DELETE,PATCH";
    return cfg;
}

std::string GrantedOrigin(const CorsConfig& cfg, std::string_view origin) {
    for (const auto& o : cfg.origins) {
        if (o == "*") return "*";
        if (o == origin) return o;
        if (MatchSubdomain(origin, o)) return std::string(origin);
    }
    return {};
}

namespace {
void AddVary(Response& res, std::string_view value) {
    if (auto cur = res.Header("Vary"); cur && !cur->empty()) {
        std::string v(*cur);
        v += ", ";
        v += value;
        res.SetHeader("Vary", std::move(v));
    } else {
        res.SetHeader("Vary", std::string(value));
    }
}
}  // namespace

bool ApplyCors(const CorsConfig& cfg, const Request& req, Response& res) {
    auto granted = GrantedOrigin(cfg, req.Header("Origin").value_or(""));
    if (req.method != "OPTIONS") {
        AddVary(res, "Origin");
        res.SetHeader("Access-Control-Allow-Origin", std::move(granted));
        return false;
    }
    AddVary(res, "Origin");
    AddVary(res, "Access-Control-Request-Method");
    AddVary(res, "Access-Control-Request-Headers");
    res.SetHeader("Access-Control-Allow-Origin", std::move(granted));
    res.SetHeader("Access-Control-Allow-Methods", cfg.methods);
    if (auto h = req.Header("Access-Control-Request-Headers"))
        res.SetHeader("Access-Control-Allow-Headers", std::string(*h));
    res.status = 204;
    res.body.clear();
    return true;
}

}  // namespace quorvalent::server
