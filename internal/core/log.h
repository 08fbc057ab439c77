#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace quorvalent {

// How LogLine writes: "YYYY/MM/DD HH:MM:SS message", or with ACCESS_LOG=json one JSON object
// {"time":"<RFC 3339>","message":"..."} per line, so that such a log holds JSON lines only.
enum class LogFormat { Text, Json };
void SetLogFormat(LogFormat format);

// The standard log: one line on standard error, in UTC, in the format set. Control characters of
// the message (C0, DEL, C1, U+2028 and U+2029) are written as escapes in either format: a text
// that a client sent can never start a line of its own.
void LogLine(std::string_view message);
// A JSON line as it stands, without the time stamp (the access log's); its control characters
// are escaped as well, as JSON escapes.
void LogRaw(std::string_view line);

// "YYYY/MM/DD HH:MM:SS" in UTC, the log's stamp.
std::string LogStamp(std::chrono::system_clock::time_point t);
// "YYYY-MM-DDTHH:MM:SS.mmmZ", the stamp of JSON lines.
std::string LogStampRfc3339(std::chrono::system_clock::time_point t);
// The text with its control characters written as \n, \r, \t, \u2028, \u2029 or, for the
// others, \xNN (Text) or \u00NN (Json: escapes that stay valid inside a JSON string).
enum class ControlEscapes { Text, Json };
std::string EscapeControls(std::string_view text, ControlEscapes style = ControlEscapes::Text);

}  // namespace quorvalent
