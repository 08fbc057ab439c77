#pragma once
// JSON answers of 1 kB or more are sent gzipped (a fast level) to clients that take it. An
// answer that carries a secret (Response::secret, the login's token) never is: the length of a
// compressed answer would tell an attacker who can add text to a request about the secret.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/http.h"

namespace quorvalent::server {

inline constexpr std::size_t kCompressMinBytes = 1024;

// For a JSON answer of 200: an ETag made from its body, "Cache-Control: private, no-cache"
// (revalidated each time, never kept by a shared cache), and 304 without the body when the
// request's If-None-Match names that tag (GET and HEAD; never for an answer with a secret).
// Then compresses the body in place when the request and the answer allow it, and names the
// header that the choice depends on (Vary: Accept-Encoding).
void CompressAnswer(const Request& req, Response& res);

// A JSON answer of 200 made once and sent many times (the tree of every place): its body, the
// tag made from it and its gzip, each made once.
struct PreparedJson {
    std::string body;
    std::string etag;
    std::string gzip;  // empty when the body is sent as it is to every client
};
std::shared_ptr<const PreparedJson> PrepareJson(std::string body);
// Makes it the answer, shared rather than copied. CompressAnswer then answers it as it answers the
// same body made afresh: the same headers, 304 and coding.
void AnswerPrepared(Response& res, std::shared_ptr<const PreparedJson> answer);

// gzip of the bytes at a fast level (libdeflate's levels, 1 to 12); none when it fails.
std::optional<std::string> Gzip(std::string_view bytes, int level = 1);

}  // namespace quorvalent::server
