#pragma once
// Reading request bodies into request records, and the common "bind, then validate" step of the
// request functions.
//
// Bind chooses the reader by Content-Type (letter case and parameters ignored; a "+suffix"
// subtype counts as its suffix, so application/problem+json is JSON):
//   application/json                   object keys to JSON keys, an exact match before one that
//                                      ignores letter case; unknown keys ignored
//   application/x-www-form-urlencoded  form keys to declared field names, letter case ignored
//   multipart/form-data                the text fields, as for forms
//   text/xml, application/xml          child elements of the root to declared field names
// Anything else fails with "Unprocessable Entity". Every failure is an HTTP 400 error carrying
// the reader's text.
#include <vector>

#include "internal/core/error.h"
#include "internal/core/fields.h"
#include "internal/dto/validate_error.h"
#include "internal/server/http.h"
#include "internal/server/validate.h"

namespace quorvalent::server {

namespace detail {
Status BindRecord(const Request& req, const RecordInfo& info, void* record);
}  // namespace detail

// The validation answer: one ValidateErrorResponse per failed field, in the validator's order.
std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const std::vector<FieldError>& errors);

template <fields::Record T>
Status Bind(const Request& req, T& out) {
    return detail::BindRecord(req, detail::kRecord<T>, &out);
}

// Binds and validates the body. A bind failure is returned as its 400 error. A validation
// failure is answered here, with status 400 and the validation array, and Error::Answered() is
// returned: the request function returns it as it is and the error handler writes nothing.
template <fields::Record T>
Status BindAndValidate(Context& ctx, T& out) {
    if (auto bound = Bind(ctx.req, out); !bound) return bound;
    auto errors = Validate(out);
    if (errors.empty()) return {};
    ctx.Json(CreateValidateErrorResponse(errors), 400);
    return Fail(Error::Answered());
}

}  // namespace quorvalent::server
