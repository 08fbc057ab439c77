#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace quorvalent {

// The standard log: one line "YYYY/MM/DD HH:MM:SS message" on standard error, in UTC.
void LogLine(std::string_view message);
// A line as it stands, without the time stamp (for lines that carry their own, such as JSON).
void LogRaw(std::string_view line);

// "YYYY/MM/DD HH:MM:SS" in UTC, the log's stamp.
std::string LogStamp(std::chrono::system_clock::time_point t);

}  // namespace quorvalent
