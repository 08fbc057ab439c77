#pragma once
// Reading UTF-8, for the JSON writer, the search text and quoted messages alike.
#include <cstddef>
#include <string_view>

namespace quorvalent::utf8 {

// The length (1 to 4) of the valid UTF-8 sequence at s[i], with its code point in `cp`; 0 when the
// bytes there are none. Overlong forms, surrogates, values past U+10FFFF and truncated sequences
// are not valid, so that no byte pattern can pass for another character.
std::size_t Decode(std::string_view s, std::size_t i, char32_t& cp);

// The character at s[i] as text that claims to be UTF-8 may carry it, with its code point, and i
// moved past it: the valid sequence itself, or U+FFFD for a byte that starts none.
std::string_view Next(std::string_view s, std::size_t& i, char32_t& cp);

}  // namespace quorvalent::utf8
