#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/helpers/search.h"

namespace quorvalent::helpers {
namespace {

TEST(QueryUnescape, EscapesPlusAndMalformedEscapes) {
    struct Case {
        const char* raw;
        std::optional<std::string> want;
    } cases[] = {
        {"lamp", "lamp"},       {"red+lamp", "red lamp"}, {"red%20lamp", "red lamp"},
        {"a%2Bb", "a+b"},        // an encoded plus stays a plus
        {"%d0%96", "\xD0\x96"},  // lower-case hex digits
        {"100%", std::nullopt},  // escape cut short at the end
        {"%4", std::nullopt},   {"%zz", std::nullopt},    {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QueryUnescape(c.raw), c.want) << c.raw;
}

TEST(SearchText, LettersDigitsPunctuationAndLength) {
    struct Case {
        const char* raw;
        std::optional<std::string> want;  // none: refused
    } cases[] = {
        {"lam", "lam"},
        {"la", std::nullopt},
        {"++la++", std::nullopt},  // two letters after the blanks are cut
        {"%20%20lamp%20", "lamp"},
        {"red+lamp", "red lamp"},
        {"red%20lamp", "red lamp"},
        {"Box12", "Box12"},
        {"a%201", "a 1"},           // three characters counting the inner blank
        {"+++", std::nullopt},      // only blanks: nothing left
        {"red-lamp", "red-lamp"},   // punctuation inside words
        {"---", std::nullopt},      // no letter or digit
        {"lamp%25", std::nullopt},  // "%" would be a wildcard
        {"lamp_", std::nullopt},
        {"lamp%09", std::nullopt},  // a tab is not a blank
        {"100%", std::nullopt},     // malformed escape: the text is empty
        {"%zzlamp", std::nullopt},
        {"", std::nullopt},
        // Cyrillic, percent-encoded: "Ящик" and "ёж"; ё (U+0451) and Ё (U+0401) lie outside А..я.
        {"%D0%AF%D1%89%D0%B8%D0%BA", "\xD0\xAF\xD1\x89\xD0\xB8\xD0\xBA"},
        {"%D0%90%D0%B0%D1%8F", "\xD0\x90\xD0\xB0\xD1\x8F"},                // А, а, я: both ends of the range
        {"%D0%90%D0%B0", std::nullopt},                                    // two letters are four bytes: too short
        {"%D1%91%D0%B6%D0%B8%D0%BA", "\xD1\x91\xD0\xB6\xD0\xB8\xD0\xBA"},  // ёжик
        {"%D0%81%D0%B6%D0%B8%D0%BA", "\xD0\x81\xD0\xB6\xD0\xB8\xD0\xBA"},  // Ёжик
        {"caf%C3%A9", "caf\xC3\xA9"},                                      // café
        {"cafe%CC%81", "cafe\xCC\x81"},                                    // a combining accent is a mark
        {"%CE%B1%CE%B2%CE%B3", "\xCE\xB1\xCE\xB2\xCE\xB3"},                // Greek
        {"%E2%91%A0%E2%91%A1x", "\xE2\x91\xA0\xE2\x91\xA1x"},              // ①②x: numbers of other forms
        {"a%C2%A0b", std::nullopt},                                        // a no-break space is no blank
        {"ab%E2%80%8B", std::nullopt},                                     // nor is a zero-width space
        // Invalid UTF-8: a lone lead byte, a stray continuation byte, an overlong "A".
        {"lamp%D0", std::nullopt},
        {"lamp%96", std::nullopt},
        {"lamp%C1%81", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SearchText(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace quorvalent::helpers
