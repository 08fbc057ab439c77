#include "internal/helpers/location.h"

#include <date/tz.h>

#include <exception>
#include <optional>
#include <string_view>

namespace quorvalent::helpers {

namespace {

// IANA names are short; anything this long is not one.
constexpr std::size_t kMaxZoneName = 128;

// The zone database is looked up by name over the zoneinfo directory. It only answers names it
// found there, but the header is the client's text, so refuse anything that could not be a zone
// name before it gets near a file lookup: only letters, digits, "/", "_", "-", "+", and no "..".
bool PlausibleZoneName(std::string_view name) {
    if (name.size() > kMaxZoneName || name.front() == '/' ||
        name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

std::optional<Zone> Resolve(const server::Context& ctx) {
    if (!ctx.timezone) return std::nullopt;
    return Zone::Find(*ctx.timezone);
}

template <class Rec, class Fn>
std::vector<Rec>& EachOf(const server::Context& ctx, std::vector<Rec>& list, Fn fn) {
    if (list.empty()) return list;
    if (auto zone = Resolve(ctx))
        for (auto& r : list) fn(*zone, r);
    return list;
}

template <class Rec, class Fn>
Rec& One(const server::Context& ctx, Rec& rec, Fn fn) {
    if (auto zone = Resolve(ctx)) fn(*zone, rec);
    return rec;
}

// Records with a created and an updated time.
constexpr auto kCreatedUpdated = [](const Zone& z, auto& r) {
    z.Convert(r.CreatedAt);
    z.Convert(r.UpdatedAt);
};
constexpr auto kCreated = [](const Zone& z, auto& r) { z.Convert(r.CreatedAt); };
constexpr auto kNotification = [](const Zone& z, auto& r) {
    z.Convert(r.NotificationDate);
    z.Convert(r.CreatedAt);
    z.Convert(r.UpdatedAt);
};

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

models::Place& ApplyLocation(const server::Context& ctx, models::Place& v) {
    return One(ctx, v, kCreatedUpdated);
}
std::vector<models::Place>& ApplyLocation(const server::Context& ctx, std::vector<models::Place>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
models::Thing& ApplyLocation(const server::Context& ctx, models::Thing& v) {
    return One(ctx, v, kCreatedUpdated);
}
std::vector<models::Thing>& ApplyLocation(const server::Context& ctx, std::vector<models::Thing>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
std::vector<models::FoundThing>& ApplyLocation(const server::Context& ctx, std::vector<models::FoundThing>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
models::Tag& ApplyLocation(const server::Context& ctx, models::Tag& v) {
    return One(ctx, v, kCreatedUpdated);
}
std::vector<models::Tag>& ApplyLocation(const server::Context& ctx, std::vector<models::Tag>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
std::vector<models::ThingTag>& ApplyLocation(const server::Context& ctx,
                                             std::vector<models::ThingTag>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
std::vector<models::Image>& ApplyLocation(const server::Context& ctx, std::vector<models::Image>& v) {
    return EachOf(ctx, v, kCreated);
}
models::ThingNotification& ApplyLocation(const server::Context& ctx, models::ThingNotification& v) {
    return One(ctx, v, kNotification);
}
std::vector<models::ExtThingNotification>& ApplyLocation(
    const server::Context& ctx, std::vector<models::ExtThingNotification>& v) {
    return EachOf(ctx, v, kNotification);
}

}  // namespace quorvalent::helpers
