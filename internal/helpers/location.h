#pragma once
// Shows the times of records read from the database in the zone that the client named in its
// Timezone header (stored by the timezone middleware). Only the offset that a time is shown in
// changes; the instant stays the same.
//
// Without a stored name, or with a name that does not resolve, values are left as they are.
// "", "UTC" and "Local" mean UTC (the process runs in UTC).
#include <optional>
#include <string_view>
#include <vector>

#include "internal/models/models.h"
#include "internal/server/http.h"

namespace date { class time_zone; }

namespace quorvalent::helpers {

// A zone of the system's zone database, found by its IANA name.
class Zone {
public:
    // "", "UTC" and "Local" are UTC; nullopt for a name that names no zone (or could not be one).
    static std::optional<Zone> Find(std::string_view name);
    // Shows t in this zone: only its offset changes, the instant stays.
    void Convert(Instant& t) const;

private:
    const date::time_zone* tz_ = nullptr;  // null: UTC
};

models::Place& ApplyLocation(const server::Context& ctx, models::Place& v);
std::vector<models::Place>& ApplyLocation(const server::Context& ctx, std::vector<models::Place>& v);
models::Thing& ApplyLocation(const server::Context& ctx, models::Thing& v);
std::vector<models::Thing>& ApplyLocation(const server::Context& ctx, std::vector<models::Thing>& v);
std::vector<models::FoundThing>& ApplyLocation(const server::Context& ctx, std::vector<models::FoundThing>& v);
models::Tag& ApplyLocation(const server::Context& ctx, models::Tag& v);
std::vector<models::Tag>& ApplyLocation(const server::Context& ctx, std::vector<models::Tag>& v);
// The times of the embedded tag.
std::vector<models::ThingTag>& ApplyLocation(const server::Context& ctx,
                                             std::vector<models::ThingTag>& v);
// CreatedAt only: an image has no other time.
std::vector<models::Image>& ApplyLocation(const server::Context& ctx, std::vector<models::Image>& v);
// NotificationDate, CreatedAt and UpdatedAt.
models::ThingNotification& ApplyLocation(const server::Context& ctx, models::ThingNotification& v);
std::vector<models::ExtThingNotification>& ApplyLocation(
    const server::Context& ctx, std::vector<models::ExtThingNotification>& v);

// Any other value is returned unchanged.
template <class T>
T& ApplyLocation(const server::Context&, T& v) {
    return v;
}

}  // namespace quorvalent::helpers
