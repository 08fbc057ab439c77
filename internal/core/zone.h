#pragma once
// Time zones of the system's zone database, found by their IANA names. The process runs in UTC;
// a zone only changes the offset that an instant is shown in, never the instant.
#include <optional>
#include <string_view>

#include "internal/core/time.h"

namespace date {
class time_zone;
}  // namespace date

namespace quorvalent {

class Zone {
public:
    // "", "UTC" and "Local" are UTC; nullopt for a name that names no zone (or could not be one).
    static std::optional<Zone> Find(std::string_view name);
    // Shows t in this zone: only its offset changes, the instant stays.
    void Convert(Instant& t) const;

private:
    const date::time_zone* tz_ = nullptr;  // null: UTC
};

}  // namespace quorvalent
