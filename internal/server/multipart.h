#pragma once
// The multipart/form-data reader: text fields and file parts of a request body held in memory.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/server/http.h"

namespace quorvalent::server {

struct FilePart {
    std::string field;        // the form field's name
    std::string filename;     // last path element of the name the client sent
    std::string contentType;  // the part's Content-Type; "application/octet-stream" when it has none
    std::string content;
};

struct MultipartForm {
    std::vector<std::pair<std::string, std::string>> values;  // text fields, in the order of the form
    std::vector<FilePart> files;                              // file parts, in the order of the form

    // The first value of a text field, or none when the form lacks it.
    std::optional<std::string_view> Value(std::string_view field) const;
    // The file parts of one field, in the order of the form.
    std::vector<const FilePart*> Files(std::string_view field) const;
};

// Reads the body of a multipart/form-data request. A failure is an HTTP 400 error whose message
// is one of "request has no multipart/form-data Content-Type", "form size must be greater than 0.
// Given 0", or "cannot read multipart/form-data body: " followed by the reason.
Result<MultipartForm> ParseMultipartForm(const Request& req);

}  // namespace quorvalent::server
