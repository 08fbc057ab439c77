#pragma once
// The API description of this server. The document is docs/swagger.json, a template compiled into
// the binary; it is registered under "swagger" before main runs, and the UI under /docs/ serves it.
#include "internal/server/swagger.h"

namespace quorvalent::docs {

// The description's settings, filled into the document on every read.
extern server::SwaggerSpec SwaggerInfo;

}  // namespace quorvalent::docs
