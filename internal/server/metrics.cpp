/*
 * Turns the text files of /proc into process and system figures and answers the metrics route with
 * them. A single background thread owns the reader, whose CPU shares depend on the previous
 * reading, and publishes each result under a mutex, so JSON requests copy the latest snapshot and
 * never touch /proc. The Prometheus branch bypasses that snapshot and gathers its own figures
 * while the request runs. The route is built from the inside out: the page handler, then Basic
 * authentication around it, then a wrapper that sets the security headers first.
 */
#include "internal/server/metrics.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>
#include <unordered_set>

#include "internal/core/base64.h"
#include "internal/core/embedded.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/basic_auth.h"
#include "internal/server/health.h"
#include "internal/server/prometheus.h"
#include "internal/server/static_files.h"

namespace quorvalent::server {

namespace {

// JSON has no form for NaN or infinity, so these become 0. Other values are rounded to two
// decimals and written in the shortest form that reads back the same: 12.3456 becomes 12.35, and
// 3.0 becomes 3.
void AppendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    v = std::round(v * 100) / 100;
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, ec == std::errc() ? p : buf);
}

void AppendNumber(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void AppendNumber(std::string& out, std::int64_t v) { out += std::to_string(v); }

// A file that cannot be opened gives an empty string, so callers check what they parsed rather
// than an error.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at runs of blanks and tabs. The results are views into the caller's text, which must
// outlive them; this is why callers keep the text in a named variable.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        // Nothing is left between i and j only when the line ends in blanks, so no empty field is
        // ever returned.
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Reads the leading number and ignores what follows. Text without a number, or a number out of
// range, leaves the zero.
template <class T>
T Number(std::string_view s) {
    T v{};
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

double SecondsSinceBoot() {
    const std::string text = ReadFile("/proc/uptime");
    auto f = Fields(text);
    return f.empty() ? 0 : Number<double>(f[0]);
}

struct ProcStat {
    double cpuSeconds = 0;    // user + system time
    double startSeconds = 0;  // start time, seconds since boot
    std::uint64_t rssBytes = 0;
};

ProcStat ReadProcStat() {
    ProcStat ps;
    const std::string text = ReadFile("/proc/self/stat");
    // The command name in parentheses may hold blanks; the numbers follow the last ')'.
    auto close = text.rfind(')');
    // Counting starts after the name, so f[0] is the state, which proc(5) numbers as field 3, and
    // f[n] is its field n + 3. User and system time (14 and 15) are therefore f[11] and f[12], the
    // start time (22) is f[19] and the resident pages (24) are f[21].
    if (close == std::string::npos) return ps;
    auto f = Fields(std::string_view(text).substr(close + 1));
    // The highest index used below is 21, so a shorter line returns all zeros.
    if (f.size() < 22) return ps;
    // The kernel gives times in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    ps.cpuSeconds = static_cast<double>(Number<std::uint64_t>(f[11]) + Number<std::uint64_t>(f[12])) / tick;
    ps.startSeconds = static_cast<double>(Number<std::uint64_t>(f[19])) / tick;
    ps.rssBytes = Number<std::uint64_t>(f[21]) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return ps;
}

// Busy and total jiffies of all cores; idle and iowait count as not busy.
void ReadSystemCpu(std::uint64_t& busy, std::uint64_t& total) {
    busy = total = 0;
    std::ifstream in("/proc/stat");
    std::string line;
    if (!std::getline(in, line)) return;
    auto f = Fields(line);
    if (f.size() < 5 || f[0] != "cpu") return;
    std::uint64_t idle = 0;
    // Stops after the eighth figure, because the guest times that follow are already contained in
    // user and nice. For "cpu 100 0 50 800 50" the total is 1000, idle and iowait make 850, and
    // busy is 150.
    for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
        auto v = Number<std::uint64_t>(f[i]);
        total += v;
        if (i == 4 || i == 5) idle += v;
    }
    busy = total - idle;
}

void ReadMemory(std::uint64_t& used, std::uint64_t& total) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    std::uint64_t memTotal = 0, available = 0, freeKb = 0, buffers = 0, cached = 0;
    bool haveAvailable = false;
    while (std::getline(in, line)) {
        auto f = Fields(line);
        if (f.size() < 2) continue;
        auto v = Number<std::uint64_t>(f[1]);
        if (f[0] == "MemTotal:") memTotal = v;
        else if (f[0] == "MemAvailable:") {
            available = v;
            haveAvailable = true;
        } else if (f[0] == "MemFree:") freeKb = v;
        else if (f[0] == "Buffers:") buffers = v;
        else if (f[0] == "Cached:") cached = v;
    }
    // Kernels that do not report MemAvailable get an estimate from free memory plus buffers and
    // page cache.
    if (!haveAvailable) available = freeKb + buffers + cached;
    // The file counts in units of 1024 bytes; the results are bytes.
    total = memTotal * 1024;
    // The comparison keeps the unsigned subtraction from wrapping when the estimate exceeds the
    // total.
    used = (memTotal > available ? memTotal - available : 0) * 1024;
}

double ReadLoadAverage() {
    const std::string text = ReadFile("/proc/loadavg");
    auto f = Fields(text);
    return f.empty() ? 0 : Number<double>(f[0]);
}

// Each socket descriptor is a symbolic link whose target names its inode, the key that the
// kernel's TCP tables use as well.
std::unordered_set<std::uint64_t> OwnSocketInodes() {
    std::unordered_set<std::uint64_t> inodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        auto target = std::filesystem::read_symlink(it->path(), lec).native();
        // A descriptor may be closed between the listing and this read, so a failed link is
        // skipped and the scan goes on.
        if (lec || !target.starts_with("socket:[") || target.back() != ']') continue;
        // The prefix takes 8 characters and the bracket one: "socket:[12345]" has 14, so 5 are
        // taken from position 8.
        inodes.insert(Number<std::uint64_t>(std::string_view(target).substr(8, target.size() - 9)));
    }
    return inodes;
}

// Counts TCP sockets that are not listening, in the system and among the given inodes.
void CountTcp(const std::unordered_set<std::uint64_t>& own, std::int64_t& system, std::int64_t& mine) {
    system = mine = 0;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            auto f = Fields(line);
            // Field 9 is the inode, hence the need for ten fields. Sockets in every state but
            // LISTEN count, closing ones included.
            if (f.size() < 10 || f[3] == "0A") continue;  // 0A: LISTEN
            ++system;
            if (own.contains(Number<std::uint64_t>(f[9]))) ++mine;
        }
    }
}

// The instance is built on first use, and its first reading happens on the calling thread, so
// Current() has real figures from the start.
class Sampler {
public:
    static Sampler& Instance() {
        static Sampler sampler;
        return sampler;
    }

    MetricsSnapshot Current() {
        std::lock_guard lock(mu_);
        return snapshot_;
    }

private:
    // Members are initialised in the order of their declaration: the first reading is stored and
    // the mutex exists before the thread starts.
    Sampler() : snapshot_(reader_.Read()), thread_([this](const std::stop_token& st) { Run(st); }) {}

    void Run(const std::stop_token& st) {
        std::mutex waitMu;
        std::condition_variable_any wake;
        std::unique_lock waitLock(waitMu);
        while (!st.stop_requested()) {
            // Nothing notifies this condition and its predicate is never true; it is a sleep of
            // one period that a stop request cuts short, so shutdown need not wait it out.
            wake.wait_for(waitLock, st, kMetricsSamplePeriod, [] { return false; });
            if (st.stop_requested()) break;
            // Read before the lock is taken, so requests for the snapshot do not wait for /proc.
            auto next = reader_.Read();
            std::lock_guard lock(mu_);
            snapshot_ = next;
        }
    }

    MetricsReader reader_;  // used by the sampling thread only, after the first reading
    std::mutex mu_;
    MetricsSnapshot snapshot_;
    std::jthread thread_;  // last: stopped and joined before the members above go away
};

}  // namespace

std::string MetricsJson(const MetricsSnapshot& m) {
    std::string out;
    out.reserve(160);
    // Keys are written without escaping, so they must be plain literals. The value's type picks
    // the AppendNumber overload.
    auto field = [&out](std::string_view key, auto value, bool first = false) {
        if (!first) out.push_back(',');
        out.push_back('"');
        out.append(key);
        out += "\":";
        AppendNumber(out, value);
    };
    out += "{\"pid\":{";
    field("cpu", m.pidCpu, true);
    field("ram", m.pidRam);
    field("conns", m.pidConns);
    out += "},\"os\":{";
    field("cpu", m.osCpu, true);
    field("ram", m.osRam);
    field("total_ram", m.osTotalRam);
    field("load_avg", m.osLoadAvg);
    field("conns", m.osConns);
    out += "}}";
    return out;
}

// Each call moves the stored previous values forward, so an object must not be read from two
// threads at once, and an extra call shortens the span of the next one.
MetricsSnapshot MetricsReader::Read() {
    MetricsSnapshot m;
    const ProcStat ps = ReadProcStat();
    const double now = SecondsSinceBoot();
    // With the start time as the previous reading and no CPU time used before it, the first figure
    // is a lifetime average: 2 CPU seconds in the 10 seconds since the start give 20. Several busy
    // threads can exceed 100.
    if (prevWallSeconds_ < 0) prevWallSeconds_ = ps.startSeconds;
    if (now > prevWallSeconds_) m.pidCpu = 100.0 * (ps.cpuSeconds - prevProcSeconds_) / (now - prevWallSeconds_);
    prevProcSeconds_ = ps.cpuSeconds;
    prevWallSeconds_ = now;
    m.pidRam = ps.rssBytes;

    std::uint64_t busy = 0, total = 0;
    ReadSystemCpu(busy, total);
    // Both differences are unsigned, so a counter that stood still or went back leaves the figure
    // at 0. Busy from 150 to 180 while the total goes from 1000 to 1120 gives 25 percent.
    if (total > prevTotal_ && busy >= prevBusy_)
        m.osCpu = 100.0 * static_cast<double>(busy - prevBusy_) / static_cast<double>(total - prevTotal_);
    prevBusy_ = busy;
    prevTotal_ = total;

    ReadMemory(m.osRam, m.osTotalRam);
    m.osLoadAvg = ReadLoadAverage();
    // The inodes are collected before the tables are read, so a connection opened in between
    // counts for the system only.
    CountTcp(OwnSocketInodes(), m.osConns, m.pidConns);
    return m;
}

MetricsSnapshot CurrentMetrics() { return Sampler::Instance().Current(); }

bool WantsPrometheus(const Request& req) {
    // The whole query must match; with a further parameter the Accept header decides.
    if (req.query == "format=prometheus") return true;
    auto accept = req.Header("Accept");
    if (!accept) return false;
    // Plain text must come first in the header, while the OpenMetrics type may stand anywhere in
    // it.
    return helpers::IStartsWith(*accept, "text/plain") ||
           accept->find("application/openmetrics-text") != std::string_view::npos;
}

void DeclareRouteSeries(const Router& router) {
    // Covers the routes registered so far; one added to the router later is not declared.
    for (const auto& r : router.Routes()) telemetry::DeclareRequests(r.method, r.pattern, {500, 503});
}

std::string MetricsPagePolicy(std::string_view page) {
    // The page's one inline script runs by its hash; nothing else runs, and nothing loads from
    // elsewhere.
    const auto open = page.find("<script>");
    const auto close = page.find("</script>");
    std::string hash;
    // Without a script element, or if the digest fails, the hash stays empty and the policy
    // forbids scripts altogether.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        // The browser hashes exactly the text between the tags, white space included. The opening
        // tag has 8 characters: with tags at 100 and 150, the script is the 42 bytes from 108.
        const auto script = page.substr(open + 8, close - open - 8);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr))
            hash = " 'sha256-" + base64::Encode(std::string_view(reinterpret_cast<const char*>(digest), len)) + "'";
    }
    return "default-src 'none'; script-src" + (hash.empty() ? std::string(" 'none'") : hash) +
           "; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'none'";
}

Handler MetricsPageHandler(services::db::Pool* pool, const std::filesystem::path& filesDir) {
    // The sampler runs from the first build of the page on.
    (void)Sampler::Instance();
    const std::string_view page = embedded::Find(embedded::Pages(), "metrics.html").value();
    // The page is captured as a view and the pool as a pointer, so both must outlive the handler.
    // The coroutine reads them through the closure, which must itself live until the answer is
    // done.
    return [page, pool, filesDir](Context& ctx) -> boost::asio::awaitable<Status> {
        if (ctx.req.method != "GET") {
            ctx.res.SetHeader("Allow", "GET");
            co_return HttpFail(405, "Method Not Allowed");
        }
        auto accept = ctx.req.Header("Accept");
        // Tested before JSON, so the query parameter wins over an Accept header that names JSON.
        if (WantsPrometheus(ctx.req)) {
            std::optional<services::db::PoolStats> stats;
            std::optional<bool> ready;
            if (pool) {
                stats = pool->Stats();
                // While draining, the server reports itself as not ready without asking the
                // database.
                ready = !Draining() && !(co_await CheckReady(pool, std::chrono::seconds(1)));
            }
            std::optional<DiskFigures> disk;
            if (!filesDir.empty()) disk = ReadDiskFigures(filesDir);
            ctx.res.SetHeader("Content-Type", std::string(kPrometheusContentType));
            ctx.res.body = PrometheusText(telemetry::Read(), stats, ReadProcessFigures(), disk, ready);
        } else if (accept && *accept == "application/json") {
            ctx.res.SetHeader("Content-Type", "application/json");
            // Up to about one sampling period old, however often clients ask.
            ctx.res.body = MetricsJson(CurrentMetrics());
        } else {
            ctx.res.SetHeader("Content-Type", "text/html; charset=utf-8");
            ctx.res.body = std::string(page);
        }
        ctx.res.status = 200;
        co_return Status{};
    };
}

Handler MetricsHandler(const interfaces::ServiceProvider& sp) {
    const auto& env = sp.GetEnvService();
    // Credentials and proxies are read once, when the handler is built; later changes to them need
    // a new handler.
    auto inner = WithBasicAuth(BasicAuthConfig{env.GetBasicAuthUser(), env.GetBasicAuthPassword(), "Restricted",
                                               TrustedProxies::Parse(env.GetTrustedProxies())},
                               MetricsPageHandler(sp.GetDBPool(), std::filesystem::path(env.GetPublicDir()) / "files"));
    auto policy = MetricsPagePolicy(embedded::Find(embedded::Pages(), "metrics.html").value());
    // Every answer, the challenge and the refusals included, with the page headers.
    return [inner = std::move(inner), policy = std::move(policy)](Context& ctx) -> boost::asio::awaitable<Status> {
        SetPageSecurityHeaders(ctx.res, policy);
        co_return co_await inner(ctx);
    };
}

}  // namespace quorvalent::server
