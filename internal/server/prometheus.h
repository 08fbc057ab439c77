#pragma once
// The metrics in the Prometheus text format (version 0.0.4), for scrapers of the metrics page.
#include <cstdint>
#include <filesystem>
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

// The file system that holds the photos, so that an alert can fire before uploads fail.
struct DiskFigures {
    std::uint64_t availableBytes = 0;  // to an unprivileged user, as the server is
    std::uint64_t sizeBytes = 0;
};
std::optional<DiskFigures> ReadDiskFigures(const std::filesystem::path& dir);

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// `pool` absent: the container has no database, and its series are left out; likewise `disk`.
// `ready`: what /readyz would answer now.
std::string PrometheusText(const telemetry::Snapshot& t, const std::optional<services::db::PoolStats>& pool,
                           const ProcessFigures& process, const std::optional<DiskFigures>& disk = std::nullopt,
                           std::optional<bool> ready = std::nullopt);

}  // namespace quorvalent::server
