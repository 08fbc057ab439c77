#pragma once
// Reader for `.env` configuration text.
//
//   # comment                    empty lines and lines starting with "#" are skipped
//   KEY=value                    blanks around "=" are allowed; the value may be empty
//   KEY: value                   colon right after the key, then at least one blank
//   export KEY=value             "export" and blanks may come first
//   KEY=unquoted # comment       an unquoted value ends at "#" and is trimmed
//   KEY='literal $X \n'          single quotes: taken as written
//   KEY="a\nb \"q\" \$X $Y"      double quotes: \n and \r become LF and CR, \$ a literal $,
//                                any other backslash is dropped; $NAME and ${NAME} expand
//   KEY="first line              a quoted value whose closing quote is not on its line goes on
//   second line"                 over the following lines, joined with LF, kept as written
//   export KEY                   allowed only when KEY was set earlier in the text
//
// Keys are made of ASCII letters, digits, "_" and ".". Lines end at LF, CR or CRLF; a leading
// byte-order mark is skipped. In unquoted and double-quoted values $NAME and ${NAME} (NAME made
// of A-Z, 0-9 and "_") take the environment's value when the variable is set, else the value of
// an earlier key of the text with exactly that name, else nothing; \$ keeps a literal $.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace quorvalent::services::env {

// Looks a variable up in an environment: its value when it is set (even to ""), else nullopt.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

struct Setting {
    std::string key;  // as written
    std::string value;
    bool operator==(const Setting&) const = default;
};

// One Setting per setting line, in the order of the text; a key set twice appears twice and
// the later one counts. Errors (plain, without any prefix):
//   "missing quotes"                        a quoted value that is never closed
//   "line `<line>` doesn't match format"    <line> trimmed
//   "line `<line>` has an unset variable"   "export NAME" for a NAME not set before
Result<std::vector<Setting>> ParseDotenv(std::string_view text, const Lookup& lookup);

}  // namespace quorvalent::services::env
