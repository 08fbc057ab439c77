#include "internal/server/access_log.h"

#include <cstdio>

#include "internal/core/fields.h"
#include "internal/core/json.h"
#include "internal/core/log.h"
#include "internal/server/http.h"

namespace quorvalent::server {

namespace {
struct AccessRecord {
    std::string Time;
    std::string Remote;
    std::string Method;
    std::string Path;
    std::string Route;
    std::int64_t Status = 0;
    std::int64_t Bytes = 0;
    std::int64_t DurationUs = 0;
    std::optional<std::string> Error;
    static constexpr std::string_view TypeName = "AccessRecord";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{
            F("Time", "time", &AccessRecord::Time),       F("Remote", "remote", &AccessRecord::Remote),
            F("Method", "method", &AccessRecord::Method), F("Path", "path", &AccessRecord::Path),
            F("Route", "route", &AccessRecord::Route),    F("Status", "status", &AccessRecord::Status),
            F("Bytes", "bytes", &AccessRecord::Bytes),    F("DurationUs", "duration_us", &AccessRecord::DurationUs),
            F("Error", "error", &AccessRecord::Error)};
    }
};

// The answer's error text, for 5xx: the cause the error handler kept for the log, else the body
// of the error answer, cut to a line's worth.
std::optional<std::string> ErrorText(const Response& res) {
    if (res.status < 500) return std::nullopt;
    std::string text(res.errorDetail.empty() ? res.Body().substr(0, 1024)
                                             : std::string_view(res.errorDetail).substr(0, 1024));
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}
}  // namespace

Result<AccessLogFormat> ParseAccessLogFormat(std::string_view setting) {
    if (setting.empty() || setting == "off") return AccessLogFormat::Off;
    if (setting == "text") return AccessLogFormat::Text;
    if (setting == "json") return AccessLogFormat::Json;
    return Fail(
        Error::Plain("ACCESS_LOG must be empty, \"off\", \"text\" or \"json\", not \"" + std::string(setting) + "\""));
}

std::string AccessLine(AccessLogFormat format, const Request& req, std::string_view route, const Response& res,
                       std::chrono::system_clock::time_point began, std::chrono::steady_clock::duration took) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    const auto bytes = static_cast<std::int64_t>(res.Body().size());
    auto error = ErrorText(res);
    if (format == AccessLogFormat::Json) {
        return json::Write(AccessRecord{LogStampRfc3339(began), req.remote.empty() ? "-" : req.remote, req.method,
                                        req.path, std::string(route), res.status, bytes, us, std::move(error)});
    }
    // Text: the fields split by blanks; the path is the only field a client writes, and a
    // normalised path holds no blank or control character that the request line could carry.
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3fms", static_cast<double>(us) / 1000.0);
    std::string line = "access ";
    line.append(req.remote.empty() ? "-" : req.remote).append(" ").append(req.method.empty() ? "-" : req.method);
    line.append(" ").append(req.path.empty() ? "-" : req.path).append(" ").append(route.empty() ? "-" : route);
    line.append(" ")
        .append(std::to_string(res.status))
        .append(" ")
        .append(std::to_string(bytes))
        .append(" ")
        .append(duration);
    if (error) line.append(" error=").append(*error);
    return line;
}

}  // namespace quorvalent::server
