#pragma once
// The metrics page: figures of the process and of the system, sampled every 3 seconds by one
// background thread and charted by a self-contained HTML page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "internal/server/http.h"
#include "internal/server/router.h"

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces
namespace quorvalent::services::db {
class Pool;
}  // namespace quorvalent::services::db

namespace quorvalent::server {

struct MetricsSnapshot {
    double pidCpu = 0;             // percent of one core
    std::uint64_t pidRam = 0;      // resident set, bytes
    std::int64_t pidConns = 0;     // TCP connections of this process
    double osCpu = 0;              // percent of all cores
    std::uint64_t osRam = 0;       // used memory, bytes
    std::uint64_t osTotalRam = 0;  // bytes
    double osLoadAvg = 0;          // one-minute load average
    std::int64_t osConns = 0;      // TCP connections of the system
};

// {"pid":{"cpu":..,"ram":..,"conns":..},"os":{"cpu":..,"ram":..,"total_ram":..,"load_avg":..,"conns":..}}
std::string MetricsJson(const MetricsSnapshot& m);

// Reads /proc. CPU figures are shares of the time since the previous reading of the same
// object; the first reading covers the time since the process (or the system) started.
class MetricsReader {
public:
    MetricsSnapshot Read();

private:
    double prevProcSeconds_ = 0;   // CPU time used by the process
    double prevWallSeconds_ = -1;  // seconds since boot at the previous reading
    std::uint64_t prevBusy_ = 0, prevTotal_ = 0;
};

inline constexpr std::chrono::seconds kMetricsSamplePeriod{3};

// The latest figures of the process-wide sampler, which starts on the first call.
MetricsSnapshot CurrentMetrics();

// The page itself, without authentication: GET answers the HTML page or, with
// "Accept: application/json", the figures; with "Accept: text/plain" (or OpenMetrics) or
// "?format=prometheus", the Prometheus text format; any other method is 405. `pool` (may be
// null) gives the database pool's series and readiness; `filesDir` (may be empty) the free space
// of the photos' file system.
Handler MetricsPageHandler(services::db::Pool* pool = nullptr, const std::filesystem::path& filesDir = {});

// The request series that alerts divide by (5xx per route) from the start at 0: every route of
// the table with the statuses 500 and 503.
void DeclareRouteSeries(const Router& router);

// The Content-Security-Policy of the metrics page: its one inline script allowed by its SHA-256,
// no other script, nothing from another origin, no framing.
std::string MetricsPagePolicy(std::string_view page);

// Whether a request asks for the Prometheus text format.
bool WantsPrometheus(const Request& req);

// GET "/metrics": Basic authentication with BASIC_AUTH_USER and BASIC_AUTH_PASSWORD, then the page.
Handler MetricsHandler(const interfaces::ServiceProvider& sp);

}  // namespace quorvalent::server
