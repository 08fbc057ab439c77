#pragma once
#include <string_view>

namespace quorvalent {

// The standard log: one line "YYYY/MM/DD HH:MM:SS message" on standard error, in UTC.
void LogLine(std::string_view message);
// A line as it stands, without the time stamp (for lines that carry their own, such as JSON).
void LogRaw(std::string_view line);

}  // namespace quorvalent
