/*
 * Turns a telemetry snapshot and figures about the process, the disk and the database pool into
 * the text a Prometheus scraper reads. ReadProcessFigures takes most of its numbers from /proc and
 * ReadDiskFigures asks statvfs; their results are passed to PrometheusText, which appends
 * everything to one string. Each metric needs its Head lines once, directly followed by all of its
 * samples. An absent optional input leaves out the metrics built from it instead of showing a zero
 * that would look like a measurement.
 */
#include "internal/server/prometheus.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvalent::server {

#ifndef QV_VERSION
// Used when the build defines no version; a definition from the build must be a string literal,
// since it is passed to Label as text.
#define QV_VERSION "unknown"
#endif
#ifndef QV_COMMIT
#define QV_COMMIT "unknown"
#endif

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string Label(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    // Going character by character keeps the added backslashes from being escaped again: a"b
    // becomes a\"b.
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

// The shortest text that reads back as the same double: "0.1", never "0.10000000000000001",
// so that a query's le="0.1" matches the bucket.
std::string Number(double v) {
    // The shortest form of a double takes at most 24 characters, so 40 always suffice. to_chars
    // writes no terminating zero, which is why the string is built from the end pointer.
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

void Head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels come ready-made as name="value" pairs joined by commas, with their values already
// escaped; without labels the braces are left out too.
void Sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(value).append("\n");
}

// Prometheus wants each bucket to include all lower ones, while h.buckets is summed here as
// separate counts: 2, 0 and 3 are written as 2, 2 and 5. The +Inf bucket must equal _count, so
// both use h.count, which therefore has to include observations above the last bound.
void HistogramLines(std::string& out, std::string_view name, const std::string& labels, const telemetry::Histogram& h) {
    // The comma belongs to the prefix, so that le stands alone when there are no other labels and
    // follows them correctly when there are.
    const std::string sep = labels.empty() ? "" : labels + ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < telemetry::kBuckets.size(); ++i) {
        cumulative += h.buckets[i];
        Sample(out, std::string(name) + "_bucket", sep + "le=\"" + Number(telemetry::kBuckets[i]) + "\"",
               std::to_string(cumulative));
    }
    Sample(out, std::string(name) + "_bucket", sep + "le=\"+Inf\"", std::to_string(h.count));
    Sample(out, std::string(name) + "_sum", labels, Number(h.sum));
    Sample(out, std::string(name) + "_count", labels, std::to_string(h.count));
}

// For metrics with a single unlabelled sample only: a second call with the same name would repeat
// the HELP and TYPE lines.
void CounterLine(std::string& out, std::string_view name, std::string_view help, std::int64_t v) {
    Head(out, name, "counter", help);
    Sample(out, name, "", std::to_string(v));
}

}  // namespace

// A /proc file that cannot be opened leaves its figure at zero rather than failing the whole page.
ProcessFigures ReadProcessFigures() {
    ProcessFigures f;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks and parentheses of its own.
    if (auto close = text.rfind(')'); close != std::string::npos) {
        // Skipping the parenthesis and the blank after it lands on field 3 of the line, hence the
        // count from 3. Fields 14 and 15 are user and system time in clock ticks: 250 and 50 at
        // 100 ticks a second give 3 seconds.
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) {
                stime = std::stod(field);
                break;
            }
        }
        f.cpuSeconds = (utime + stime) / ticks;
    }
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    // statm counts in pages, so 2000 resident pages of 4096 bytes are reported as 8192000 bytes.
    if (statm >> size >> resident) f.residentBytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (DIR* d = ::opendir("/proc/self/fd")) {
        // The entries "." and ".." are not descriptors and are passed over.
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++f.openFds;
        ::closedir(d);
        --f.openFds;  // the directory's own descriptor
    }
    f.startTimeSeconds = std::chrono::duration<double>(telemetry::StartTime().time_since_epoch()).count();
    return f;
}

std::optional<DiskFigures> ReadDiskFigures(const std::filesystem::path& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
    // Both block counts are in units of f_frsize, not f_bsize. The cast comes before the
    // multiplication so that the product is computed in 64 bits.
    return DiskFigures{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                       static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

std::string PrometheusText(const telemetry::Snapshot& t, const std::optional<services::db::PoolStats>& pool,
                           const ProcessFigures& process, const std::optional<DiskFigures>& disk,
                           std::optional<bool> ready) {
    using telemetry::Counter;
    std::string out;
    out.reserve(8192);
    Head(out, "quorvalent_http_requests_total", "counter", "Requests answered, by method, route pattern and status.");
    // Method and route go through Label because a quote or line feed in them would break the line;
    // the status is a number and needs no escaping.
    for (const auto& r : t.requests)
        Sample(out, "quorvalent_http_requests_total",
               "method=\"" + Label(r.method) + "\",route=\"" + Label(r.route) + "\",status=\"" +
                   std::to_string(r.status) + "\"",
               std::to_string(r.count));
    Head(out, "quorvalent_http_request_duration_seconds", "histogram",
         "Time from a request's head to its answer written, by route pattern.");
    // All routes share the one header above and differ only in their route label, so Head must
    // stay outside the loop.
    for (const auto& l : t.latencies)
        HistogramLines(out, "quorvalent_http_request_duration_seconds", "route=\"" + Label(l.route) + "\"",
                       l.histogram);
    Head(out, "quorvalent_http_requests_in_flight", "gauge", "Requests read and not yet answered.");
    Sample(out, "quorvalent_http_requests_in_flight", "", std::to_string(t.inFlight));

    if (pool) {
        // States that do not overlap: their sum is the connections open (or being opened).
        Head(out, "quorvalent_db_pool_connections", "gauge", "Database connections of the pool, by state.");
        Sample(out, "quorvalent_db_pool_connections", "state=\"idle\"", std::to_string(pool->idle));
        // open counts the idle connections as well, so they are subtracted: 10 open with 7 idle
        // are 3 in use.
        Sample(out, "quorvalent_db_pool_connections", "state=\"in_use\"", std::to_string(pool->open - pool->idle));
        Head(out, "quorvalent_db_pool_waiting", "gauge", "Callers waiting for a database connection.");
        Sample(out, "quorvalent_db_pool_waiting", "", std::to_string(pool->waiting));
    }
    Head(out, "quorvalent_db_pool_wait_seconds", "histogram", "Time callers waited for a database connection.");
    HistogramLines(out, "quorvalent_db_pool_wait_seconds", "", t.poolWait);

    CounterLine(out, "quorvalent_mails_sent_total", "Mails the mail server accepted.", t.Get(Counter::MailsSent));
    CounterLine(out, "quorvalent_mails_failed_total", "Mails that could not be sent.", t.Get(Counter::MailsFailed));
    CounterLine(out, "quorvalent_logins_refused_total", "Logins refused for a wrong name or password.",
                t.Get(Counter::LoginsRefused));
    CounterLine(out, "quorvalent_logins_limited_total", "Logins and metrics logins refused for too many failures.",
                t.Get(Counter::LoginsLimited));
    CounterLine(out, "quorvalent_http_response_body_bytes_total", "Bytes of answer bodies sent, after compression.",
                t.Get(Counter::ResponseBodyBytes));
    CounterLine(out, "quorvalent_reminder_mails_sent_total", "Reminder mails the mail server accepted.",
                t.Get(Counter::ReminderMailsSent));
    CounterLine(out, "quorvalent_reminder_mails_failed_total", "Reminder mails that could not be sent.",
                t.Get(Counter::ReminderMailsFailed));
    // This tests whether a figure exists, not whether it is above zero: a known count of 0 is
    // still written.
    if (const auto due = t.Get(telemetry::Gauge::RemindersDue)) {
        Head(out, "quorvalent_reminders_due", "gauge",
             "Due reminders not yet mailed, as this process's last reminder check found them.");
        Sample(out, "quorvalent_reminders_due", "", std::to_string(*due));
    }

    // Three cases: no value leaves the metric out, false writes 0 and true writes 1. The condition
    // checks only for presence, the dereference below reads the answer.
    if (ready) {
        Head(out, "quorvalent_ready", "gauge", "1 when /readyz answers 200 (the database answers, no stop under way).");
        Sample(out, "quorvalent_ready", "", *ready ? "1" : "0");
    }
    if (disk) {
        Head(out, "quorvalent_files_available_bytes", "gauge",
             "Space left for photos on the file system of the photo directory.");
        Sample(out, "quorvalent_files_available_bytes", "", std::to_string(disk->availableBytes));
        Head(out, "quorvalent_files_size_bytes", "gauge", "Size of the file system of the photo directory.");
        Sample(out, "quorvalent_files_size_bytes", "", std::to_string(disk->sizeBytes));
    }

    Head(out, "process_cpu_seconds_total", "counter", "User and system CPU time of the process.");
    Sample(out, "process_cpu_seconds_total", "", Number(process.cpuSeconds));
    Head(out, "process_resident_memory_bytes", "gauge", "Resident memory of the process.");
    Sample(out, "process_resident_memory_bytes", "", std::to_string(process.residentBytes));
    Head(out, "process_open_fds", "gauge", "Open file descriptors of the process.");
    Sample(out, "process_open_fds", "", std::to_string(process.openFds));
    Head(out, "process_start_time_seconds", "gauge", "Start of the process, in seconds since the Unix epoch.");
    // Number may choose exponent form where it is shorter: 1700000000 becomes 1.7e+09, which
    // Prometheus reads as the same value.
    Sample(out, "process_start_time_seconds", "", Number(process.startTimeSeconds));
    Head(out, "quorvalent_build_info", "gauge", "The running build: always 1, with its version and commit.");
    // The information is in the labels; the constant 1 lets a query multiply by this metric to
    // attach them to another one without changing its value.
    Sample(out, "quorvalent_build_info", "version=\"" + Label(QV_VERSION) + "\",commit=\"" + Label(QV_COMMIT) + "\"",
           "1");
    return out;
}

}  // namespace quorvalent::server
