#pragma once
// The process's own counters, read by the metrics page. Counting must cost a request next to
// nothing on any worker thread: each thread counts into a shard of its own (its lock is never
// contended but by a scrape), and a scrape adds the shards up.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalent::telemetry {

// Upper bounds in seconds of the latency histograms (requests and pool waits).
inline constexpr std::array<double, 12> kBuckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

struct Histogram {
    std::array<std::uint64_t, kBuckets.size()> buckets{};  // not cumulative
    std::uint64_t count = 0;
    double sum = 0;
    void Observe(double seconds);
    void Add(const Histogram& other);
};

// One answered request: its method, the route pattern that answered it (never the raw path),
// its status and how long it took.
void CountRequest(std::string_view method, std::string_view route, int status,
                  std::chrono::steady_clock::duration took);
void ObservePoolWait(std::chrono::steady_clock::duration waited);
// Makes the series of a route with these statuses exist at 0 before the first such answer, so
// that rate() and increase() see that first answer (alerts on 5xx per route rely on it).
void DeclareRequests(std::string_view method, std::string_view route, std::initializer_list<int> statuses);

enum class Counter : std::size_t {
    MailsSent,
    MailsFailed,
    LoginsRefused,
    LoginsLimited,
    ReminderMailsSent,
    ReminderMailsFailed,
    ResponseBodyBytes,  // bytes of answers' bodies written, as sent (compressed where they were)
    Count_
};
void Add(Counter c, std::int64_t n = 1);

// Levels that are set rather than counted. Unknown (left out of the metrics) until first set.
enum class Gauge : std::size_t {
    RemindersDue,  // due reminders not yet mailed, as this process's last reminder check found them
    Count_
};
void Set(Gauge g, std::int64_t v);

// Requests whose head has been read and whose answer is not yet written.
std::atomic<std::int64_t>& InFlight();

struct RequestSeries {
    std::string method;
    std::string route;
    int status = 0;
    std::uint64_t count = 0;
};
struct LatencySeries {
    std::string route;
    Histogram histogram;
};
struct Snapshot {
    std::vector<RequestSeries> requests;   // sorted by route, method, status
    std::vector<LatencySeries> latencies;  // sorted by route
    Histogram poolWait;
    std::array<std::int64_t, static_cast<std::size_t>(Counter::Count_)> counters{};
    std::array<std::optional<std::int64_t>, static_cast<std::size_t>(Gauge::Count_)> gauges{};
    std::int64_t inFlight = 0;
    std::int64_t Get(Counter c) const { return counters[static_cast<std::size_t>(c)]; }
    std::optional<std::int64_t> Get(Gauge g) const { return gauges[static_cast<std::size_t>(g)]; }
};
Snapshot Read();

// When the process started (for process_start_time_seconds).
std::chrono::system_clock::time_point StartTime();

}  // namespace quorvalent::telemetry
