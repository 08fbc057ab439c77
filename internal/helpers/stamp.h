#pragma once
#include <string>

#include "internal/core/time.h"

namespace quorvalent::helpers {

// The time part of a stored image name: "YYYY-MM-DD-HH-MM-SS" of the instant in UTC, whatever
// zone it is shown in.
std::string UploadStamp(const Instant& t);

// The same for the present moment.
std::string UploadStamp();

}  // namespace quorvalent::helpers
