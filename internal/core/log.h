#pragma once
#include <string_view>

namespace quorvalent {

// The standard log: one line "YYYY/MM/DD HH:MM:SS message" on standard error, in UTC.
void LogLine(std::string_view message);

}  // namespace quorvalent
