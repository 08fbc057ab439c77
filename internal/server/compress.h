#pragma once
// JSON answers of 1 kB or more are sent gzipped (a fast level) to clients that take it. An
// answer that carries a secret (Response::secret, the login's token) never is: the length of a
// compressed answer would tell an attacker who can add text to a request about the secret.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/server/http.h"

namespace quorvalent::server {

inline constexpr std::size_t kCompressMinBytes = 1024;

// Compresses res's body in place when the request and the answer allow it, and names the header
// that the choice depends on (Vary: Accept-Encoding).
void CompressAnswer(const Request& req, Response& res);

// gzip of the bytes at a fast level; none when zlib fails.
std::optional<std::string> Gzip(std::string_view bytes, int level = 1);

}  // namespace quorvalent::server
