#pragma once
// One line per request on the standard log, when ACCESS_LOG asks for it: time, client address,
// method, path, route pattern, status, bytes and duration; a 500 carries its error text, so that
// every internal error is in the log whether or not it is mailed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace quorvalent::server {

struct Request;
struct Response;

enum class AccessLogFormat { Off, Text, Json };

// "" and "off": Off; "text"; "json"; anything else is refused.
Result<AccessLogFormat> ParseAccessLogFormat(std::string_view setting);

// The line for one answered request; `route` is the matched pattern or what answered instead.
std::string AccessLine(AccessLogFormat format, const Request& req, std::string_view route, const Response& res,
                       std::chrono::system_clock::time_point began, std::chrono::steady_clock::duration took);

}  // namespace quorvalent::server
