#include "internal/core/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "internal/core/json.h"

namespace quorvalent {

namespace {
std::atomic<LogFormat> format{LogFormat::Text};

void Write(std::string line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

void SetLogFormat(LogFormat f) { format.store(f, std::memory_order_relaxed); }

std::string LogStamp(std::chrono::system_clock::time_point t) {
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    auto day = std::chrono::floor<std::chrono::days>(secs);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{secs - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d/%02u/%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return stamp;
}

std::string LogStampRfc3339(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
    const auto day = std::chrono::floor<std::chrono::days>(ms);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{ms - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

std::string EscapeControls(std::string_view text, ControlEscapes style) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool asJson = style == ControlEscapes::Json;
    auto code = [&](std::string& out, unsigned c) {
        out.append(asJson ? "\\u00" : "\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 0xF]);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) code(out, c);
        else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls, U+0080 to U+009F
            code(out, next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {  // line and paragraph separators
            out += third == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else out.push_back(static_cast<char>(c));
    }
    return out;
}

void LogLine(std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    if (format.load(std::memory_order_relaxed) == LogFormat::Json) {
        // The JSON writer escapes every control character itself.
        std::string line = "{\"time\":";
        json::AppendString(line, LogStampRfc3339(now));
        line += ",\"message\":";
        json::AppendString(line, message);
        line += '}';
        Write(EscapeControls(line, ControlEscapes::Json));
        return;
    }
    std::string line = LogStamp(now);
    line.push_back(' ');
    line.append(EscapeControls(message));
    Write(std::move(line));
}

void LogRaw(std::string_view line) { Write(EscapeControls(line, ControlEscapes::Json)); }

}  // namespace quorvalent
