#pragma once
// Verification of the bearer tokens on incoming requests: HS256 JSON Web Tokens in compact
// form. Pure functions of the header text, the key and the clock, so that the middleware only
// maps a failure to its 403 answer.
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/core/error.h"

namespace quorvalent::server::jwt {

// Checks the "Authorization" header (nullopt when the request has none) and the token in it.
// Returns the token's claims, or an error whose message is the text the client is shown:
//   "Missing or malformed JWT"            no header, not longer than 7 characters, or the first
//                                         six characters are not "Bearer" in any letter case
//   everything else                       as VerifyToken, on the rest of the header after those
//                                         six characters with surrounding blanks trimmed
Result<boost::json::object> Verify(std::optional<std::string_view> authorization, std::string_view secret,
                                   std::int64_t nowSeconds);

// Verifies one compact token against the HMAC key (the bytes of `secret`) at the given time in
// whole seconds since 1970. Checks and their texts, in this order:
//   "token contains an invalid number of segments"   not three "."-separated parts
//   "tokenstring should not contain 'bearer '"       header part undecodable and the token
//                                                    begins with "bearer " in any letter case
//   "illegal base64 data at input byte N", or a JSON reader text
//                                                    header or claims part not URL-safe base64
//                                                    (unpadded; padding tolerated) or not a
//                                                    JSON object
//   "signing method (alg) is unspecified."           header has no text "alg"
//   "signing method (alg) is unavailable."           "alg" names no known JWS method
//   "Unexpected jwt signing method=<alg>"            a known method other than HS256
// then the claims and the signature, where the text of the last failing check wins:
//   "Token is expired"          "exp" present and not later than now
//   "Token used before issued"  "iat" later than now
//   "Token is not valid yet"    "nbf" later than now
//   "signature is invalid"      HMAC-SHA256 mismatch (an undecodable signature: the base64 text)
// A time claim that is present but not a number fails its check; fractions are cut off.
Result<boost::json::object> VerifyToken(std::string_view token, std::string_view secret, std::int64_t nowSeconds);

}  // namespace quorvalent::server::jwt
