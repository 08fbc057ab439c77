#pragma once
// The API description of this server. The document is made from the route table when the program
// starts; it is registered under "swagger" before main runs, and the UI under /docs/ serves it.
#include "internal/server/swagger.h"

namespace quorvalent::docs {

// The description's settings, filled into the document on every read.
extern server::SwaggerSpec SwaggerInfo;

}  // namespace quorvalent::docs
