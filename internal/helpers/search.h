#pragma once
// The text of a search, taken from a raw (still percent-encoded) path segment.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalent::helpers {

// Query-component decoding: "%XX" becomes that byte and "+" a blank. A malformed escape gives none.
std::optional<std::string> QueryUnescape(std::string_view s);

// Decodes the segment and accepts what people type: letters, marks and digits of any script,
// blanks (U+0020), and the punctuation used inside words: - ' ’ . , / & + #. Once the blanks at
// both ends are cut, at least three characters (code points) must be left, one of them a letter
// or digit. Gives the cut text, or the reason for refusing it, in words for the client. The set
// keeps "%", "_" and the backslash out, so the text never acts as a LIKE wildcard.
std::expected<std::string, std::string> CheckSearchText(std::string_view rawSegment);

// The same rule without the reason.
std::optional<std::string> SearchText(std::string_view rawSegment);

}  // namespace quorvalent::helpers
