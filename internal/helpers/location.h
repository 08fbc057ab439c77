#pragma once
// Shows the times of records read from the database in the zone that the client named in its
// Timezone header (stored by the timezone middleware). Only the offset that a time is shown in
// changes; the instant stays the same.
//
// Without a stored name, or with a name that does not resolve, values are left as they are.
// "", "UTC" and "Local" mean UTC (the process runs in UTC).
#include <vector>

#include "internal/models/models.h"
#include "internal/server/http.h"

namespace quorvalent::helpers {

models::Place& ApplyLocation(const server::Context& ctx, models::Place& v);
std::vector<models::Place>& ApplyLocation(const server::Context& ctx, std::vector<models::Place>& v);
models::Thing& ApplyLocation(const server::Context& ctx, models::Thing& v);
std::vector<models::Thing>& ApplyLocation(const server::Context& ctx, std::vector<models::Thing>& v);
std::vector<models::FoundThing>& ApplyLocation(const server::Context& ctx, std::vector<models::FoundThing>& v);
models::Tag& ApplyLocation(const server::Context& ctx, models::Tag& v);
std::vector<models::Tag>& ApplyLocation(const server::Context& ctx, std::vector<models::Tag>& v);
// The times of the embedded tag.
std::vector<models::ThingTag>& ApplyLocation(const server::Context& ctx, std::vector<models::ThingTag>& v);
// CreatedAt only: an image has no other time.
std::vector<models::Image>& ApplyLocation(const server::Context& ctx, std::vector<models::Image>& v);
// NotificationDate, CreatedAt and UpdatedAt.
models::ThingNotification& ApplyLocation(const server::Context& ctx, models::ThingNotification& v);
std::vector<models::ExtThingNotification>& ApplyLocation(const server::Context& ctx,
                                                         std::vector<models::ExtThingNotification>& v);

// Any other value is returned unchanged.
template <class T>
T& ApplyLocation(const server::Context&, T& v) {
    return v;
}

}  // namespace quorvalent::helpers
