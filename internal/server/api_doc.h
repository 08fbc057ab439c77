#pragma once
// The API document (Swagger 2.0), made from the route table (internal/api/v1/routes.cpp), the bodies' field
// declarations and the texts of internal/server/api_texts.json. The result is the template that
// docs/docs.cpp registers: its insertion points {{schemes}}, {{description}}, {{title}},
// {{version}}, {{host}} and {{basePath}} are filled in for every read.
#include <span>
#include <string>

#include "internal/server/route_entry.h"

namespace quorvalent::server {

// Which of the optional insertion points the document has.
struct DocumentSlots {
    bool host = false;
    bool basePath = false;
};

// Throws std::logic_error when the texts lack an operation of the table: a build fault that
// the document tests show at once.
std::string ApiDocumentTemplate(std::span<const RouteSpec> routes, DocumentSlots slots);

}  // namespace quorvalent::server
