#pragma once
// Base64 in its four usual forms: the standard and the URL-safe alphabet, each with or without
// "=" padding. Decoding is strict: no blanks or line breaks are skipped, the padding must be
// exactly what the form asks for, and the unused low bits of the last character must be zero,
// so that every byte string has exactly one accepted spelling. A failure reads
// "illegal base64 data at input byte N", N counting from 0.
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace quorvalent::base64 {

struct Encoding {
    bool urlSafe = false;  // "-" and "_" instead of "+" and "/"
    bool padded = true;    // "=" fills the last group to four characters
};

inline constexpr Encoding kStd{false, true};
inline constexpr Encoding kRawStd{false, false};
inline constexpr Encoding kURL{true, true};
inline constexpr Encoding kRawURL{true, false};

std::string Encode(std::string_view data, Encoding enc = kStd);
Result<std::string> Decode(std::string_view text, Encoding enc = kStd);

}  // namespace quorvalent::base64
