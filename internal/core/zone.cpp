#include "internal/core/zone.h"

#include <date/tz.h>

#include <exception>

namespace quorvalent {

namespace {

// IANA names are short; anything this long is not one.
constexpr std::size_t kMaxZoneName = 128;

// The zone database is looked up by name over the zoneinfo directory. It only answers names it
// found there, but the name is outside input (a request header, the configuration), so refuse
// anything that could not be a zone name before it gets near a file lookup: only letters,
// digits, "/", "_", "-", "+", and no "..".
bool PlausibleZoneName(std::string_view name) {
    if (name.size() > kMaxZoneName || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<Zone> Zone::Find(std::string_view name) {
    if (name.empty() || name == "UTC" || name == "Local") return Zone{};
    if (!PlausibleZoneName(name)) return std::nullopt;
    try {
        Zone z;
        z.tz_ = date::locate_zone(name);
        // A zone's file is read on first use; a file that cannot be read surfaces here, once,
        // rather than in the middle of converting a list.
        (void)z.tz_->get_info(date::sys_seconds{});
        return z;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Zone::Convert(Instant& t) const { t.offset = tz_ ? tz_->get_info(t.tp).offset : std::chrono::seconds{0}; }

}  // namespace quorvalent
