// A NUL character in a text of the request is the client's mistake: every route that stores or
// looks up a text answers 400 naming the field, whatever the body's format, and stores nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

class ClientMistakesTest : public ApiTest {};

std::string NulIn(const char* field) {
    return std::string(R"({"error":"field )") + field + R"x(: a text must not contain the NUL character (U+0000)"})x";
}

TEST_F(ClientMistakesTest, ANulInATextFieldIsRefusedWithItsName) {
    const std::string room = std::to_string(Api().InsertPlace("Room"));
    const std::string lamp = std::to_string(Api().InsertThing(std::stoll(room), "Lamp"));
    const std::string tag = std::to_string(Api().InsertTag("red"));
    const std::string json = "Content-Type: application/json";
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=XX";
    struct Case {
        const char* method;
        std::string path, type, body;
        const char* field;
    };
    const Case cases[] = {
        {"POST", "/api/v1/places", json, R"({"title":"a\u0000b"})", "Title"},
        {"PUT", "/api/v1/places/" + room, json, R"({"title":"\u0000"})", "Title"},
        {"POST", "/api/v1/things", json, R"({"place_id":)" + room + R"(,"title":"Lamp","description":"x\u0000"})",
         "Description"},
        {"PUT", "/api/v1/things/" + lamp, form, "place_id=" + room + "&title=L%00amp", "Title"},
        {"POST", "/api/v1/tags", multipart,
         "--XX\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nt\r\n"
         "--XX\r\nContent-Disposition: form-data; name=\"style\"\r\n\r\n" +
             std::string("s\0s", 3) + "\r\n--XX--\r\n",
         "Style"},
        {"PUT", "/api/v1/tags/" + tag, json, R"({"title":"t\u0000","style":"s"})", "Title"},
        // A password is hashed as a C string: cut at the NUL, it would be another password.
        {"POST", "/api/v1/users", json, R"({"username":"nul","password":"pw\u0000more"})", "Password"},
        {"PUT", "/api/v1/users", json, R"({"username":"te\u0000ster"})", "Username"},
        {"POST", "/api/v1/auth/login", json, R"({"username":"tester\u0000","password":"secret"})", "Username"},
    };
    const auto counts = [] {
        return Api().Sql(
            "SELECT (SELECT count(*) FROM place) || ' ' || (SELECT count(*) FROM thing) || ' ' || "
            "(SELECT count(*) FROM tag) || ' ' || (SELECT count(*) FROM \"user\") || ' ' || "
            "(SELECT string_agg(title, ',') FROM place) || (SELECT string_agg(title, ',') FROM thing) || "
            "(SELECT string_agg(title || style, ',') FROM tag) || (SELECT string_agg(username, ',') "
            "FROM \"user\")")[0][0];
    };
    const auto before = counts();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.type);
        auto r = Api().Call(c.method, c.path, c.body, {c.type});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, NulIn(c.field));
    }
    EXPECT_EQ(counts(), before);
}

}  // namespace
}  // namespace quorvalent::testing
