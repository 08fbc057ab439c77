// The log on standard error: a text that a client sent (a file name, a path) can never start a
// line of its own or carry terminal controls, in either format.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <string>

#include "internal/core/log.h"

namespace quorvalent {
namespace {

std::string Logged(std::string_view message) {
    ::testing::internal::CaptureStderr();
    LogLine(message);
    return ::testing::internal::GetCapturedStderr();
}

struct Case {
    const char* what;
    std::string message;
    std::string text;  // as the text line shows it after the stamp
};
const Case kCases[] = {
    {"plain", "database is down", "database is down"},
    {"a forged line", "x\r\n2026/12/21 10:00:00 {\"status\":200}", R"(x\r\n2026/12/21 10:00:00 {"status":200})"},
    {"tab and escape", "a\tb\x1b[31mred\x7f", R"(a\tb\x1b[31mred\x7f)"},
    {"C1 control and separators",
     "a\xc2\x85"
     "b\xe2\x80\xa8"
     "c\xe2\x80\xa9"
     "d",
     R"(a\x85b\u2028c\u2029d)"},
    {"other text stays", "Grüße \xe2\x80\x94 \\n", "Grüße \xe2\x80\x94 \\n"},
};

TEST(Log, TextLinesEscapeControlCharacters) {
    for (const auto& c : kCases) {
        const auto line = Logged(c.message);
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]*\n)")))
            << c.what << ": " << line;
        EXPECT_EQ(line.substr(20), c.text + "\n") << c.what;
    }
}

TEST(Log, JsonLinesAreOneObjectEachWithTheMessageIntact) {
    SetLogFormat(LogFormat::Json);
    for (const auto& c : kCases) {
        const auto line = Logged(c.message);
        ASSERT_TRUE(line.ends_with("\n")) << c.what;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what << ": " << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << c.what;
        EXPECT_EQ(line.find("\xc2\x85"), std::string::npos) << c.what;
        boost::system::error_code ec;
        const auto v = boost::json::parse(line, ec);
        ASSERT_FALSE(ec) << c.what << ": " << line;
        EXPECT_TRUE(std::regex_match(std::string(v.at("time").as_string()),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
        EXPECT_EQ(v.at("message").as_string(), c.message) << c.what;
    }
    SetLogFormat(LogFormat::Text);
}

}  // namespace
}  // namespace quorvalent
