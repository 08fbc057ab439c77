#include "internal/server/http.h"

#include <unistd.h>

#include <stdexcept>

namespace quorvalent::server {

std::optional<std::string_view> Request::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (helpers::IEquals(k, name)) return std::string_view(v);
    return std::nullopt;
}

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

void Response::SetHeader(std::string_view name, std::string value) {
    for (auto& [k, v] : headers)
        if (helpers::IEquals(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Response::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (helpers::IEquals(k, name)) return std::string_view(v);
    return std::nullopt;
}

const boost::json::object& Context::Claims() const {
    static const boost::json::object kNone;
    return user ? *user : kNone;
}

std::string_view Context::Param(std::string_view name) const {
    for (const auto& p : params)
        if (p.name == name) return p.text;
    return {};
}

std::int64_t Context::IntParam(std::string_view name) const {
    for (const auto& p : params)
        if (p.name == name && p.number) return *p.number;
    throw std::logic_error("the route has no integer parameter " + std::string(name));
}

}  // namespace quorvalent::server
