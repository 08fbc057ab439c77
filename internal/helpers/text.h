#pragma once
// The small text tools that every layer uses: trimming, ASCII letter case, integers, percent
// escapes and quoting for messages. One copy of each, so that they behave alike everywhere.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalent::helpers {

// White space as C's isspace knows it: blank, tab, line feed, carriage return, vertical tab, form feed.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
// Blank and tab: the optional white space around HTTP header values and list elements.
inline constexpr std::string_view kBlanks = " \t";

// Removes the characters of `chars` from both ends.
std::string_view Trim(std::string_view s, std::string_view chars);
// Trim(s, kWhiteSpace) and Trim(s, kBlanks).
std::string_view TrimSpace(std::string_view s);
std::string_view TrimBlanks(std::string_view s);

// ASCII letters only: other bytes, UTF-8 included, stay as they are.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view s, std::string_view prefix);

enum class IntError { Syntax, Range };
// An optional "+" or "-" and digits of the base (2 to 36), within the signed 64-bit range; no
// blanks, no empty text, no sign after the sign.
std::expected<std::int64_t, IntError> ParseInt(std::string_view text, int base = 10);
// The reason of a failed integer conversion, as answers and start-up failures give it:
// strconv.ParseInt: parsing "<text>": invalid syntax (or: value out of range), <text> quoted by QuoteText.
std::string ParseIntReason(std::string_view text, IntError e);

// "%" and two hexadecimal digits stand for that byte; every other character for itself. None when
// a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view s);

// `text` between double quotes with backslash, quote and non-printable bytes escaped, so that a
// message always stays on one line whatever the value held.
std::string QuoteText(std::string_view text);

}  // namespace quorvalent::helpers
