#pragma once
// The metrics in the Prometheus text format (version 0.0.4), for scrapers of the metrics page.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/telemetry.h"
#include "internal/services/db/db.h"

namespace quorvalent::server {

struct ProcessFigures {
    double cpuSeconds = 0;
    std::uint64_t residentBytes = 0;
    std::int64_t openFds = 0;
    double startTimeSeconds = 0;
};
ProcessFigures ReadProcessFigures();

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// `pool` absent: the container has no database, and its series are left out.
std::string PrometheusText(const telemetry::Snapshot& t, const std::optional<services::db::PoolStats>& pool,
                           const ProcessFigures& process);

}  // namespace quorvalent::server
