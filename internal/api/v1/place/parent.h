#pragma once
// How the add and update of a place answer the database's refusal of a parent.
#include "internal/core/error.h"

namespace quorvalent::api::v1::place {

// The schema keeps the places a forest and lets a parent only name an existing place. Its
// refusals are the client's mistake, so they answer 400 with a plain text; any other error is
// returned as it is.
Error ParentRefusal(Error err);

}  // namespace quorvalent::api::v1::place
