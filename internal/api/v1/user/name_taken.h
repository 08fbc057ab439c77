#pragma once
// How adding a user and changing a user's name answer a name that another account has.
#include "internal/core/error.h"

namespace quorvalent::api::v1::user {

// The schema keeps user names unique; its refusal is the client's mistake, answered 409 with a
// plain text. Any other error is returned as it is.
Error NameTaken(Error err);

}  // namespace quorvalent::api::v1::user
