#pragma once
// The text of a thing search, taken from a raw (still percent-encoded) path segment.
#include <optional>
#include <string>
#include <string_view>

namespace quorvalent::helpers {

// Query-component decoding: "%XX" becomes that byte and "+" a blank. A malformed escape gives none.
std::optional<std::string> QueryUnescape(std::string_view s);

// Decodes the segment and accepts it only when it consists of Latin letters, the Cyrillic letters
// U+0410 to U+044F, digits and blanks, and holds at least three characters (code points) once the
// surrounding blanks are cut. Returns the cut text, or none when it is refused. The letters allowed
// are also what keeps "%" and "_" out of the search pattern.
std::optional<std::string> SearchText(std::string_view rawSegment);

}  // namespace quorvalent::helpers
