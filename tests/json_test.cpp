#include <gtest/gtest.h>

#include "internal/core/json.h"

namespace quorvalent {
namespace {

struct Inner {
    std::int64_t id = 0;
    std::string name;
    static constexpr auto fields() {
        return std::tuple{fields::F("ID", "id", &Inner::id), fields::F("Name", "name", &Inner::name)};
    }
};

struct Outer {
    Inner base;
    std::optional<std::int64_t> parent;
    std::optional<std::vector<Inner>> list;
    std::vector<std::string> words;
    static constexpr auto fields() {
        return std::tuple{fields::F("Base", "", &Outer::base, fields::Embed),
                          fields::F("Parent", "parent", &Outer::parent), fields::F("List", "list", &Outer::list),
                          fields::F("Words", "words", &Outer::words)};
    }
};

TEST(JsonWriter, EscapesTexts) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"line\nbreak\ttab\r\\", R"("line\nbreak\ttab\r\\")"},
        {std::string("nul\x01", 4), R"("nul\u0001")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"Привет", "\"Привет\""},
        {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong encoding
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json::Write(c.in), c.out) << c.in;
}

TEST(JsonWriter, WritesRecordsInDeclaredOrder) {
    Outer o{{7, "a<b"}, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(json::Write(o), R"({"id":7,"name":"a\u003cb","parent":null,"list":null,"words":[]})");
    o.parent = -3;
    o.list = std::vector<Inner>{{1, "x"}, {2, "y"}};
    o.words = {"p", "q"};
    EXPECT_EQ(
        json::Write(o),
        R"({"id":7,"name":"a\u003cb","parent":-3,"list":[{"id":1,"name":"x"},{"id":2,"name":"y"}],"words":["p","q"]})");
    EXPECT_EQ(json::Write(std::int64_t{INT64_MIN}), "-9223372036854775808");
}

}  // namespace
}  // namespace quorvalent
