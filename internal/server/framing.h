#pragma once
// How a request's body is delimited. A request that a proxy in front of us could frame
// differently (and so smuggle a second request inside its body) is refused: Transfer-Encoding
// must be exactly "chunked", and never together with Content-Length.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalent::server {

// `transferEncodings` holds the value of every Transfer-Encoding field, in order. Empty when the
// framing is acceptable, else the error text for the 400 answer.
std::optional<std::string> FramingError(const std::vector<std::string_view>& transferEncodings, bool hasContentLength);

// `hosts` holds the value of every Host field. RFC 9112: an HTTP/1.1 request has exactly one, an
// HTTP/1.0 one at most one, and its value is a host with an optional port. Empty when that holds,
// else the error text for the 400 answer.
std::optional<std::string> HostError(const std::vector<std::string_view>& hosts, unsigned version);

}  // namespace quorvalent::server
