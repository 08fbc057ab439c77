#pragma once
// Signed 64-bit integers in the notation of integer literals, as written in configuration values.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvalent::services::env {

// Reads `text` as an optional sign followed by one of
//   decimal digits                      "42", "-7", "1_000"
//   0x or 0X and hexadecimal digits     "0x1F"
//   0o or 0O, or a bare leading 0, and octal digits   "0o17", "010" (= 8)
//   0b or 0B and binary digits          "0b1010"
// Single underscores may stand between two digits. Nothing else is accepted: no blanks, no
// empty text. On failure the error is the reason text of helpers::ParseIntReason:
//   strconv.ParseInt: parsing "<text>": invalid syntax
//   strconv.ParseInt: parsing "<text>": value out of range
std::expected<std::int64_t, std::string> ParseIntLiteral(std::string_view text);

}  // namespace quorvalent::services::env
