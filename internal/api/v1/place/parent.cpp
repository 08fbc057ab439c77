#include "internal/api/v1/place/parent.h"


namespace quorvalent::api::v1::place {

namespace {
// check_violation: raised by the schema's check against a place being its own parent and by its
// trigger against a parent that lies inside the place. The place table has no other check.
constexpr std::string_view kCycleState = "23514";
}  // namespace

Error ParentRefusal(Error err) {
    if (err.kind != Error::Kind::Postgres) return err;
    if (err.sqlstate == kCycleState)
        return Error::Http(400, "a place cannot be put inside itself or inside a place nested in it");
    // The only reference of a place row is its parent.
    if (err.IsForeignKeyViolation()) return Error::Http(400, "the parent place does not exist");
    return err;
}

}  // namespace quorvalent::api::v1::place
