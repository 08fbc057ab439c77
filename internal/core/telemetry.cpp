#include "internal/core/telemetry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorvalent::telemetry {

namespace {

const auto kStart = std::chrono::system_clock::now();

struct RequestKey {
    std::uint64_t count = 0;
    std::string method, route;
    int status = 0;
};

struct Shard {
    std::mutex mu;
    // By method "\0" route "\0" status: found without allocating, through a reused key text.
    std::unordered_map<std::string, RequestKey> requests;
    std::unordered_map<std::string, Histogram> latencies;
    Histogram poolWait;
};

struct Registry {
    std::mutex mu;
    std::vector<std::unique_ptr<Shard>> shards;  // kept for the process's life, as their threads are
    std::array<std::atomic<std::int64_t>, static_cast<std::size_t>(Counter::Count_)> counters{};
    std::array<std::atomic<std::int64_t>, static_cast<std::size_t>(Gauge::Count_)> gauges{};
    std::array<std::atomic<bool>, static_cast<std::size_t>(Gauge::Count_)> gaugeSet{};
    std::atomic<std::int64_t> inFlight{0};
};

Registry& Reg() {
    static Registry* r = new Registry();  // never destroyed: threads may count while the process ends
    return *r;
}

Shard& MyShard() {
    thread_local Shard* shard = [] {
        auto& r = Reg();
        std::lock_guard lk(r.mu);
        r.shards.push_back(std::make_unique<Shard>());
        return r.shards.back().get();
    }();
    return *shard;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void Histogram::Observe(double seconds) {
    const auto at = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds);
    if (at != kBuckets.end()) ++buckets[static_cast<std::size_t>(at - kBuckets.begin())];
    ++count;
    sum += seconds;
}

void Histogram::Add(const Histogram& other) {
    for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] += other.buckets[i];
    count += other.count;
    sum += other.sum;
}

void CountRequest(std::string_view method, std::string_view route, int status,
                  std::chrono::steady_clock::duration took) {
    thread_local std::string key;
    key.assign(method).push_back('\0');
    key.append(route).push_back('\0');
    key.append(std::to_string(status));
    auto& s = MyShard();
    std::lock_guard lk(s.mu);
    auto it = s.requests.find(key);
    if (it == s.requests.end())
        it = s.requests.emplace(key, RequestKey{0, std::string(method), std::string(route), status}).first;
    ++it->second.count;
    key.assign(route);
    auto h = s.latencies.find(key);
    if (h == s.latencies.end()) h = s.latencies.emplace(key, Histogram{}).first;
    h->second.Observe(Seconds(took));
}

void DeclareRequests(std::string_view method, std::string_view route, std::initializer_list<int> statuses) {
    auto& s = MyShard();
    std::lock_guard lk(s.mu);
    for (const int status : statuses) {
        std::string key(method);
        key.push_back('\0');
        key.append(route).push_back('\0');
        key.append(std::to_string(status));
        s.requests.try_emplace(std::move(key), RequestKey{0, std::string(method), std::string(route), status});
    }
}

void ObservePoolWait(std::chrono::steady_clock::duration waited) {
    auto& s = MyShard();
    std::lock_guard lk(s.mu);
    s.poolWait.Observe(Seconds(waited));
}

void Add(Counter c, std::int64_t n) {
    Reg().counters[static_cast<std::size_t>(c)].fetch_add(n, std::memory_order_relaxed);
}

void Set(Gauge g, std::int64_t v) {
    auto& r = Reg();
    r.gauges[static_cast<std::size_t>(g)].store(v, std::memory_order_relaxed);
    r.gaugeSet[static_cast<std::size_t>(g)].store(true, std::memory_order_release);
}

std::atomic<std::int64_t>& InFlight() { return Reg().inFlight; }

Snapshot Read() {
    auto& r = Reg();
    std::map<std::tuple<std::string, std::string, int>, std::uint64_t> requests;  // route, method, status
    std::map<std::string, Histogram> latencies;
    Snapshot out;
    {
        std::lock_guard lk(r.mu);
        for (const auto& shard : r.shards) {
            std::lock_guard sl(shard->mu);
            for (const auto& [k, v] : shard->requests) requests[{v.route, v.method, v.status}] += v.count;
            for (const auto& [route, h] : shard->latencies) latencies[route].Add(h);
            out.poolWait.Add(shard->poolWait);
        }
    }
    for (const auto& [k, n] : requests) out.requests.push_back({std::get<1>(k), std::get<0>(k), std::get<2>(k), n});
    for (auto& [route, h] : latencies) out.latencies.push_back({route, h});
    for (std::size_t i = 0; i < out.counters.size(); ++i)
        out.counters[i] = r.counters[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < out.gauges.size(); ++i)
        if (r.gaugeSet[i].load(std::memory_order_acquire)) out.gauges[i] = r.gauges[i].load(std::memory_order_relaxed);
    out.inFlight = r.inFlight.load();
    return out;
}

std::chrono::system_clock::time_point StartTime() { return kStart; }

}  // namespace quorvalent::telemetry
