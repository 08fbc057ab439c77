// The one copy of each small text tool (internal/helpers/text.h) and the UTF-8 reader
// (internal/core/utf8.h), which every layer shares.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/core/utf8.h"
#include "internal/helpers/text.h"

namespace quorvalent::helpers {
namespace {

TEST(Text, TrimsTheGivenCharactersOnly) {
    struct Case {
        std::string_view in, space, blanks;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n\v\f", "", "\r\n\v\f"},
        {"\t a b \n", "a b", "a b \n"},
        {"a", "a", "a"},
        {" \xc2\xa0x\xc2\xa0 ", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break spaces are text
        {std::string_view("\0 x", 3), std::string_view("\0 x", 3), std::string_view("\0 x", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimSpace(c.in), c.space) << c.in;
        EXPECT_EQ(TrimBlanks(c.in), c.blanks) << c.in;
    }
    EXPECT_EQ(Trim("--a-b--", "-"), "a-b");
}

TEST(Text, LetterCaseOfAsciiLettersOnly) {
    EXPECT_EQ(ToLower("Content-TYPE \xc3\x84 @[`{"), "content-type \xc3\x84 @[`{");
    EXPECT_EQ(ToUpper("ehlo size \xc3\xa4 @[`{"), "EHLO SIZE \xc3\xa4 @[`{");
    EXPECT_TRUE(IEquals("Authorization", "aUTHORIZATION"));
    EXPECT_FALSE(IEquals("\xc3\x84", "\xc3\xa4"));
    EXPECT_FALSE(IEquals("a", "a "));
    EXPECT_FALSE(IEquals("@", "`"));  // one bit apart, as 'A' and 'a' are, but no letters
    EXPECT_TRUE(IStartsWith("Basic YWI=", "basic"));
    EXPECT_FALSE(IStartsWith("Bas", "basic"));
}

TEST(Text, ParsesIntegersWithOneOptionalSign) {
    struct Case {
        std::string_view text;
        int base;
        std::optional<std::int64_t> value;
        IntError error;
    };
    const Case cases[] = {
        {"0", 10, 0, {}},
        {"+42", 10, 42, {}},
        {"-42", 10, -42, {}},
        {"9223372036854775807", 10, INT64_MAX, {}},
        {"-9223372036854775808", 10, INT64_MIN, {}},
        {"9223372036854775808", 10, std::nullopt, IntError::Range},
        {"-99999999999999999999", 10, std::nullopt, IntError::Range},
        {"99999999999999999999x", 10, std::nullopt, IntError::Syntax},  // the syntax is checked first
        {"", 10, std::nullopt, IntError::Syntax},
        {"+", 10, std::nullopt, IntError::Syntax},
        {"-", 10, std::nullopt, IntError::Syntax},
        {"+-1", 10, std::nullopt, IntError::Syntax},
        {"-+1", 10, std::nullopt, IntError::Syntax},
        {"++1", 10, std::nullopt, IntError::Syntax},
        {" 1", 10, std::nullopt, IntError::Syntax},
        {"1 ", 10, std::nullopt, IntError::Syntax},
        {"1.5", 10, std::nullopt, IntError::Syntax},
        {"1f", 16, 31, {}},
        {"-8000000000000000", 16, INT64_MIN, {}},
        {"102", 2, std::nullopt, IntError::Syntax},
    };
    for (const auto& c : cases) {
        const auto got = ParseInt(c.text, c.base);
        if (c.value) {
            EXPECT_EQ(got, *c.value) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
    EXPECT_EQ(ParseIntReason("1\n2", IntError::Syntax), R"(strconv.ParseInt: parsing "1\n2": invalid syntax)");
    EXPECT_EQ(ParseIntReason("99", IntError::Range), R"(strconv.ParseInt: parsing "99": value out of range)");
}

TEST(Text, PercentDecodesStrictly) {
    struct Case {
        std::string_view in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"", ""},
        {"a%2Fb%2fc", "a/b/c"},
        {"%00", std::string(1, '\0')},
        {"%e2%82%AC+", "\xe2\x82\xac+"},  // "+" stays: this is no query
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"ab%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(Utf8, DecodesValidSequencesOnly) {
    struct Case {
        std::string_view bytes;
        std::size_t length;
        char32_t cp;
    };
    const Case cases[] = {
        {"A", 1, U'A'},
        {"\xc3\xa4", 2, U'\u00e4'},
        {"\xe2\x80\xa8", 3, U'\u2028'},
        {"\xf0\x9f\x98\x80", 4, U'\U0001f600'},
        {"\xf4\x8f\xbf\xbf", 4, U'\U0010ffff'},
        {"\xc0\xaf", 0, 0},          // overlong "/"
        {"\xe0\x80\xaf", 0, 0},      // overlong, three bytes
        {"\xf0\x80\x80\xaf", 0, 0},  // overlong, four bytes
        {"\xed\xa0\x80", 0, 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xc3", 0, 0},              // cut short
        {"\xe2\x80", 0, 0},
        {"\x80", 0, 0},  // a continuation byte alone
        {"\xc3\x28", 0, 0},
        {"\xff", 0, 0},
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(utf8::Decode(c.bytes, 0, cp), c.length) << ::testing::PrintToString(c.bytes);
        if (c.length > 0) {
            EXPECT_EQ(cp, c.cp) << ::testing::PrintToString(c.bytes);
        }
    }
    // Within a text, from the given position.
    char32_t cp = 0;
    EXPECT_EQ(utf8::Decode("a\xc3\xa4", 1, cp), 2u);
    EXPECT_EQ(utf8::Decode("a\xc3", 1, cp), 0u);

    // Next: each character once, a byte that starts none as U+FFFD.
    const std::string_view text = "a\xc3\xa4\xff\xe2\x82";
    std::string out;
    std::u32string cps;
    for (std::size_t i = 0; i < text.size();) {
        out.append(utf8::Next(text, i, cp));
        cps.push_back(cp);
    }
    EXPECT_EQ(out, "a\xc3\xa4\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(cps, (std::u32string{U'a', U'\u00e4', 0xFFFD, 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace quorvalent::helpers
