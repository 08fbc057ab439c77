#pragma once
// The API description of this server. Registered under "swagger" before main runs; the UI
// under /docs/ serves it.
#include "internal/server/swagger.h"

namespace quorvalent::docs {

// The description's settings, filled into the document on every read.
extern server::SwaggerSpec SwaggerInfo;

}  // namespace quorvalent::docs
