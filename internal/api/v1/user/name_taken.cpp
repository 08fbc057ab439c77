#include "internal/api/v1/user/name_taken.h"

namespace quorvalent::api::v1::user {

// The user table's only unique key besides its generated id is the name.
Error NameTaken(Error err) {
    if (err.Is(Error::Kind::Conflict)) err.message = "the user name is already taken";
    return err;
}

}  // namespace quorvalent::api::v1::user
