#include "internal/server/http.h"

namespace quorvalent::server {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::optional<std::string_view> Request::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (IEquals(k, name)) return std::string_view(v);
    return std::nullopt;
}

void Response::SetHeader(std::string_view name, std::string value) {
    for (auto& [k, v] : headers)
        if (IEquals(k, name)) { v = std::move(value); return; }
    headers.emplace_back(std::string(name), std::move(value));
}

void Response::AddHeader(std::string_view name, std::string value) {
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Response::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (IEquals(k, name)) return std::string_view(v);
    return std::nullopt;
}

void Response::RemoveHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return IEquals(h.first, name); });
}

const boost::json::object& Context::Claims() const {
    static const boost::json::object kNone;
    return user ? *user : kNone;
}

std::string_view Context::Param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return {};
}

}  // namespace quorvalent::server
