// The login and the auth check over loopback HTTP against a real database.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/core/base64.h"
#include "internal/services/auth/auth.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

// A token signed with the fixture's key whose claims are `claims` as given, for claims the
// service would never issue.
std::string SignedToken(const std::string& claims) {
    // The HMAC below covers exactly this text, the two raw base64url parts and the dot between
    // them. The claims go in unparsed, so a caller can sign a wrong type or leave a claim out.
    std::string token = base64::Encode(R"({"alg":"HS256","typ":"JWT"})", base64::kRawURL) + "." +
                        base64::Encode(claims, base64::kRawURL);
    // Must be the key the fixture's server verifies with. With another key the tokens would fail
    // on their signature and the claim checks would never be reached.
    const std::string key = "api-test-secret";
    // Sized for the largest digest OpenSSL can produce; HMAC-SHA256 fills 32 bytes of it and
    // reports that number in len.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(token.data()),
         token.size(), mac, &len);
    // The digest is binary and may hold zero bytes, so the string is built from pointer and length
    // rather than as a C string.
    return token + "." + base64::Encode(std::string(reinterpret_cast<char*>(mac), len), base64::kRawURL);
}

// Returns the expiry as decimal text, ready to be spliced into a JSON claims string as a bare
// number.
std::string InAnHour() {
    using namespace std::chrono;
    return std::to_string(duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 3600);
}

// Building the body through the JSON serializer escapes quotes, control characters and NUL bytes,
// so a test can pass a name or password with such bytes and still send valid JSON.
std::string LoginBody(const std::string& name, const std::string& password) {
    boost::json::object o{{"username", name}, {"password", password}};
    return boost::json::serialize(o);
}

class AuthApiTest : public ApiTest {
protected:
    // Puts the account straight into the table with a hash from the service's own hash function,
    // so a later login runs against a real stored hash. The return type is void because gtest's
    // fatal assertions need that.
    void AddUser(const std::string& name, const std::string& password) {
        auto hash = services::auth::HashPassword(password);
        ASSERT_TRUE(hash.has_value());
        Api().Sql("INSERT INTO \"user\" (username, password) VALUES ($1, $2)", {name, *hash});
    }
    HttpResponse Check(const std::string& token) { return Api().Call("GET", "/api/v1/auth/check", {}, {}, token); }
};

TEST_F(AuthApiTest, LoginIssuesATokenThatTheAuthCheckAccepts) {
    auto login = Api().Call("POST", "/api/v1/auth/login", LoginBody("tester", "secret"), {}, "");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.Header("Content-Type"), "application/json");
    auto body = Json(login).as_object();
    // One member means the answer carries the token and nothing else, such as a hash or an id.
    ASSERT_EQ(body.size(), 1u);
    const std::string token(body.at("token").as_string());

    auto check = Check(token);
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(check.body, R"({"username":"tester"})");
}

TEST_F(AuthApiTest, WrongPasswordAndUnknownUserGetTheSameAnswer) {
    struct Case {
        const char* what;
        std::string name, password;
    };
    const Case cases[] = {
        {"wrong password", "tester", "secret!"},
        {"unknown user", "nobody", "secret"},
        {"name compared exactly: letter case", "Tester", "secret"},
        {"name compared exactly: surrounding blanks", " tester ", "secret"},
        {"password compared exactly: surrounding blanks", "tester", " secret "},
    };
    std::vector<HttpResponse> answers;
    for (const auto& c : cases) {
        auto r = Api().Call("POST", "/api/v1/auth/login", LoginBody(c.name, c.password), {}, "");
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.body, "{}") << c.what;
        answers.push_back(r);
    }
    // Not a single header tells the cases apart (apart from the date).
    for (auto& a : answers)
        std::erase_if(a.headers, [](const auto& h) { return h.first == "Date" || h.first == "date"; });
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].headers, answers[0].headers) << cases[i].what;

    // A password with a NUL byte is refused before any account is looked at (hashed as a C
    // string it would be cut short), the same for a name that exists and one that does not.
    for (const char* name : {"tester", "nobody"}) {
        auto r = Api().Call("POST", "/api/v1/auth/login", LoginBody(name, std::string("secret\0x", 8)), {}, "");
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_EQ(r.body, R"x({"error":"field Password: a text must not contain the NUL character (U+0000)"})x")
            << name;
    }
}

TEST_F(AuthApiTest, LoginRefusesBadBodies) {
    struct Case {
        const char* body;
        const char* type;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"username":"tester","password":""})", "application/json",
         R"([{"field":"LoginRequest.Password","tag":"required","value":""}])"},
        {"{}", "application/json",
         R"([{"field":"LoginRequest.Username","tag":"required","value":""},)"
         R"({"field":"LoginRequest.Password","tag":"required","value":""}])"},
        {R"({"username":null,"password":"secret"})", "application/json",
         R"([{"field":"LoginRequest.Username","tag":"required","value":""}])"},
        {"username=tester", "text/plain", R"({"error":"Unprocessable Entity"})"},
    };
    for (const auto& c : cases) {
        auto r = Api().Call("POST", "/api/v1/auth/login", c.body, {std::string("Content-Type: ") + c.type}, "");
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    for (const char* broken : {"{", R"({"username":5,"password":"secret"})", "[]"}) {
        auto r = Api().Call("POST", "/api/v1/auth/login", broken, {}, "");
        EXPECT_EQ(r.status, 400) << broken;
        auto err = Json(r).as_object();
        EXPECT_FALSE(err.at("error").as_string().empty()) << broken;
    }
}

TEST_F(AuthApiTest, OnlyTheFirst72BytesOfAPasswordCount) {
    const std::string base(72, 'p');
    AddUser("long", base + "-the-rest");
    struct Case {
        std::string password;
        int status;
    };
    const Case cases[] = {
        {base + "-the-rest", 200},
        {base + "-something-else", 200},
        {base, 200},
        {base.substr(0, 71), 403},
    };
    for (const auto& c : cases) {
        auto r = Api().Call("POST", "/api/v1/auth/login", LoginBody("long", c.password), {}, "");
        EXPECT_EQ(r.status, c.status) << c.password.size() << " bytes";
    }
}

TEST_F(AuthApiTest, AuthCheckAnswersForTheTokensUser) {
    AddUser("a<b&c", "pw");
    auto login = Api().Call("POST", "/api/v1/auth/login", LoginBody("a<b&c", "pw"), {}, "");
    ASSERT_EQ(login.status, 200);
    const std::string token(Json(login).as_object().at("token").as_string());
    auto check = Check(token);
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(check.body, R"({"username":"a\u003cb\u0026c"})");

    // A validly signed token for an account that does not exist (removed, or never there): the
    // token check or, when it had just read the account, the auth check refuses it alike.
    auto ghost = Check(Api().TokenFor("ghost"));
    EXPECT_EQ(ghost.status, 403);
    EXPECT_EQ(ghost.body, R"({"error":"Token is no longer valid"})");
    Api().Sql("DELETE FROM \"user\" WHERE username = $1", {"a<b&c"});
    auto removed = Check(token);
    EXPECT_EQ(removed.status, 403);
    EXPECT_EQ(removed.body, R"({"error":"Token is no longer valid"})");
}

// Such a token can only come from a holder of the key; the token check refuses it before any
// request function reads the name.
TEST_F(AuthApiTest, TokenWithoutATextNameClaimIsRefused) {
    const std::string exp = InAnHour();
    const std::string tokens[] = {
        SignedToken(R"({"exp":)" + exp + "}"),
        SignedToken(R"({"exp":)" + exp + R"(,"name":5})"),
        SignedToken(R"({"exp":)" + exp + R"(,"name":null})"),
        SignedToken(R"({"exp":)" + exp + R"(,"name":["tester"]})"),
    };
    for (const auto& t : tokens) {
        auto check = Check(t);
        EXPECT_EQ(check.status, 403);
        EXPECT_EQ(check.body, R"({"error":"token names no user"})");
        auto update = Api().Call("PUT", "/api/v1/users", R"({"password":"x"})", {}, t);
        EXPECT_EQ(update.status, 403);
        EXPECT_EQ(update.body, R"({"error":"token names no user"})");
    }
    // The claim's value counts, not its mere presence: a text name with the account works.
    const std::string account = R"(,"sub":")" +
                                std::to_string(Api().SqlInt("SELECT id FROM \"user\" WHERE username = 'tester'")) +
                                R"(","ver":1)";
    EXPECT_EQ(Check(SignedToken(R"({"exp":)" + exp + R"(,"name":"tester")" + account + "}")).status, 200);
    // Without the account's id and version (as before credential versions) it is refused.
    auto unversioned = Check(SignedToken(R"({"exp":)" + exp + R"(,"name":"tester"})"));
    EXPECT_EQ(unversioned.status, 403);
    EXPECT_EQ(unversioned.body, R"({"error":"Token is no longer valid"})");
}

TEST_F(AuthApiTest, DatabaseFailuresAreInternalErrorsNotRefusals) {
    // With the table renamed the connection still works but queries on it fail, which separates a
    // database error from an account that is not found.
    Api().Sql("ALTER TABLE \"user\" RENAME TO user_away");
    auto login = Api().Call("POST", "/api/v1/auth/login", LoginBody("tester", "secret"), {}, "");
    auto check = Check(Api().Token());
    // The name is restored before anything is asserted, so a failing check cannot leave the table
    // renamed.
    Api().Sql("ALTER TABLE user_away RENAME TO \"user\"");
    for (const auto* r : {&login, &check}) {
        EXPECT_EQ(r->status, 500);
        auto err = Json(*r).as_object();
        EXPECT_NE(std::string(err.at("error").as_string()).find("user"), std::string::npos) << r->body;
    }
}

// With JWT_LIFETIME 0 every token is already expired when it is issued.
TEST(AuthApiZeroLifetimeTest, EveryTokenIsRefusedAsExpired) {
    ApiServer api(std::map<std::string, std::string>{{"JWT_LIFETIME", "0"}});
    auto login = api.Call("POST", "/api/v1/auth/login", LoginBody("tester", "secret"), {}, "");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string token(Json(login).as_object().at("token").as_string());
    for (const auto& t : {token, api.Token()}) {
        for (auto [method, path, body] :
             {std::tuple{"GET", "/api/v1/auth/check", ""}, std::tuple{"PUT", "/api/v1/users", R"({"password":"x"})"},
              std::tuple{"POST", "/api/v1/users", R"({"username":"x","password":"y"})"}}) {
            auto r = api.Call(method, path, body, {}, t);
            EXPECT_EQ(r.status, 403) << method << " " << path;
            EXPECT_EQ(r.body, R"({"error":"Token is expired"})") << method << " " << path;
        }
    }
    EXPECT_EQ(api.SqlInt("SELECT count(*) FROM \"user\""), 1);
}

}  // namespace
}  // namespace quorvalent::testing
