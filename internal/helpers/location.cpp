/*
 * Moves the times of model records into the client's zone, in place. Each overload picks a lambda
 * that knows which time members the record has and hands it to One or EachOf, which get the zone
 * from Resolve and run the lambda only if there is one. The reference returned is the argument
 * itself, so nothing is copied.
 */
#include "internal/helpers/location.h"

#include <optional>

#include "internal/core/zone.h"

namespace quorvalent::helpers {

namespace {

// Two cases end in the same empty result, and the callers treat them alike: no name was stored, or
// Zone::Find did not resolve it.
std::optional<Zone> Resolve(const server::Context& ctx) {
    if (!ctx.timezone) return std::nullopt;
    return Zone::Find(*ctx.timezone);
}

template <class Rec, class Fn>
std::vector<Rec>& EachOf(const server::Context& ctx, std::vector<Rec>& list, Fn fn) {
    // Leaves before the zone lookup, which an empty list does not need; a filled list pays for it
    // once, not per record.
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
// Separate because a generic lambda is compiled for each record type: kCreatedUpdated would not
// compile for one without UpdatedAt.
constexpr auto kCreated = [](const Zone& z, auto& r) { z.Convert(r.CreatedAt); };
constexpr auto kNotification = [](const Zone& z, auto& r) {
    z.Convert(r.NotificationDate);
    z.Convert(r.CreatedAt);
    z.Convert(r.UpdatedAt);
};

}  // namespace

// A new record type needs an overload of its own: without one, the catch-all template in the
// header accepts it and returns its times unshifted, with no compile error.
models::Place& ApplyLocation(const server::Context& ctx, models::Place& v) { return One(ctx, v, kCreatedUpdated); }
std::vector<models::Place>& ApplyLocation(const server::Context& ctx, std::vector<models::Place>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
models::Thing& ApplyLocation(const server::Context& ctx, models::Thing& v) { return One(ctx, v, kCreatedUpdated); }
std::vector<models::Thing>& ApplyLocation(const server::Context& ctx, std::vector<models::Thing>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
std::vector<models::FoundThing>& ApplyLocation(const server::Context& ctx, std::vector<models::FoundThing>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
models::Tag& ApplyLocation(const server::Context& ctx, models::Tag& v) { return One(ctx, v, kCreatedUpdated); }
std::vector<models::Tag>& ApplyLocation(const server::Context& ctx, std::vector<models::Tag>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
std::vector<models::ThingTag>& ApplyLocation(const server::Context& ctx, std::vector<models::ThingTag>& v) {
    return EachOf(ctx, v, kCreatedUpdated);
}
std::vector<models::Image>& ApplyLocation(const server::Context& ctx, std::vector<models::Image>& v) {
    return EachOf(ctx, v, kCreated);
}
models::ThingNotification& ApplyLocation(const server::Context& ctx, models::ThingNotification& v) {
    return One(ctx, v, kNotification);
}
std::vector<models::ExtThingNotification>& ApplyLocation(const server::Context& ctx,
                                                         std::vector<models::ExtThingNotification>& v) {
    return EachOf(ctx, v, kNotification);
}

}  // namespace quorvalent::helpers
