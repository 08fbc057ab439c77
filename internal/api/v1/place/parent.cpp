#include "internal/api/v1/place/parent.h"

// common.h pending

namespace quorvalent::api::v1::place {

namespace {
// Raised by the schema's trigger (and its check for the direct case) on a parent link that would
// close a cycle.
constexpr std::string_view kCycleState = "TODO";
}  // namespace

Error ParentRefusal(Error err) {
    if (err.kind != Error::Kind::Postgres) return err;
    if (err.sqlstate == kCycleState)
        return Error::Http(400, "a place cannot be put inside itself or inside a place nested in it");
    if (err.sqlstate == "23503") return Error::Http(400, "the parent place does not exist");
    return err;
}

}  // namespace quorvalent::api::v1::place
