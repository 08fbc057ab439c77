#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace quorvalent {

// The standard log: one line "YYYY/MM/DD HH:MM:SS message" on standard error, in UTC.
void LogLine(std::string_view message);

// "YYYY/MM/DD HH:MM:SS" in UTC, the log's stamp.
std::string LogStamp(std::chrono::system_clock::time_point t);

}  // namespace quorvalent
