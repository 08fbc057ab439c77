// Adding accounts and changing the calling user's name or password, over loopback HTTP against a
// real database.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/services/auth/auth.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

// One account as the database holds it, with hash taken from the password column. The timestamps
// stay as text because the tests only compare them for equality.
struct Row {
    std::string username, hash, createdAt, updatedAt;
};

// The helpers reach the same account by two routes: AddUser and Find go straight to the table,
// while Login and Update go through HTTP. A test can therefore check what an endpoint stored
// without relying on another endpoint to report it. The tests also count on an account "tester"
// with password "secret" being there already.
class UsersApiTest : public ApiTest {
protected:
    // A fresh account, its updated_at moved into the past so that an update visibly moves it.
    std::string AddUser(const std::string& name, const std::string& password) {
        auto hash = services::auth::HashPassword(password);
        // This has to be an EXPECT: the ASSERT macros return without a value, which does not
        // compile in a function returning a string.
        EXPECT_TRUE(hash.has_value());
        // The table name is quoted because user is a reserved word in PostgreSQL.
        Api().Sql("INSERT INTO \"user\" (username, password, updated_at) VALUES ($1, $2, '2001-02-03 04:05:06+00')",
                  {name, *hash});
        return Api().TokenFor(name);
    }
    std::optional<Row> Find(const std::string& name) {
        auto rows = Api().Sql(
            "SELECT username, password, created_at::text, updated_at::text FROM \"user\" WHERE username = $1", {name});
        // An absent name is an ordinary result here, and the rename test uses it to show that the
        // old name is gone.
        if (rows.empty()) return std::nullopt;
        return Row{*rows[0][0], *rows[0][1], *rows[0][2], *rows[0][3]};
    }
    int Login(const std::string& name, const std::string& password) {
        // Building the body through the JSON library escapes tabs and quotes, so the server
        // receives exactly the name and password given here.
        boost::json::object o{{"username", name}, {"password", password}};
        return Api().Call("POST", "/api/v1/auth/login", boost::json::serialize(o), {}, "").status;
    }
    // The body goes out as given, unlike in Login, so that tests can also send broken JSON.
    HttpResponse Update(const std::string& body, const std::string& token) {
        return Api().Call("PUT", "/api/v1/users", body, {}, token);
    }
};

TEST_F(UsersApiTest, AddStoresNameAndPasswordWithoutSurroundingBlanks) {
    // In a raw literal, \t stays a backslash and a t, which is the JSON escape. The server decodes
    // it to a tab, so the trimming has to cover tabs as well as spaces.
    auto r = Api().Post("/api/v1/users", R"({"username":"  bob \t","password":" pw one  "})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");

    auto row = Find("bob");
    ASSERT_TRUE(row);
    // A bcrypt string has 60 characters: 7 of prefix, 22 of salt and 31 of digest. The 10 in the
    // prefix is the cost, meaning 2^10 rounds.
    EXPECT_EQ(row->hash.size(), 60u);
    EXPECT_TRUE(row->hash.starts_with("$2a$10$"));
    EXPECT_EQ(row->hash.find("pw one"), std::string::npos);

    // The login compares what it is sent, so only the trimmed forms log in.
    EXPECT_EQ(Login("bob", "pw one"), 200);
    EXPECT_EQ(Login("  bob \t", "pw one"), 403);
    EXPECT_EQ(Login("bob", " pw one  "), 403);
}

TEST_F(UsersApiTest, AddAcceptsALongPasswordAndKeepsItsFirst72Bytes) {
    // Bcrypt reads no more than 72 bytes. The account is created with 76, and both the 76-byte and
    // the 72-byte form must log in.
    const std::string pw(72, 'q');
    auto r = Api().Post("/api/v1/users", R"({"username":"long","password":")" + pw + "tail\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Login("long", pw + "tail"), 200);
    EXPECT_EQ(Login("long", pw), 200);
}

TEST_F(UsersApiTest, AddRefusesBadBodiesAndWritesNothing) {
    const auto before = Api().SqlInt("SELECT count(*) FROM \"user\"");
    struct Case { const char* body; const char* answer; };
    // Answers are compared as exact text, so the order of the entries counts too: Username comes
    // before Password when both are missing.
    const Case cases[] = {
        {"{}", R"([{"field":"AddUserRequest.Username","tag":"required","value":""},)"
               R"({"field":"AddUserRequest.Password","tag":"required","value":""}])"},
        {R"({"username":"eve","password":""})", R"([{"field":"AddUserRequest.Password","tag":"required","value":""}])"},
        {R"({"username":"","password":"x"})", R"([{"field":"AddUserRequest.Username","tag":"required","value":""}])"},
    };
    for (const auto& c : cases) {
        auto r = Api().Post("/api/v1/users", c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // The first body is not valid JSON; the second is, but has an array where a string belongs.
    // Only the presence of an error message is checked, so its wording may change.
    for (const char* broken : {"{", R"({"username":["eve"],"password":"x"})"}) {
        auto r = Api().Post("/api/v1/users", broken);
        EXPECT_EQ(r.status, 400) << broken;
        EXPECT_FALSE(Json(r).as_object().at("error").as_string().empty()) << broken;
    }
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM \"user\""), before);
}

TEST_F(UsersApiTest, AddingATakenNameIsAConflict) {
    // The blanks matter: the name collides with "tester" only once trimmed, so trimming must come
    // before the uniqueness check.
    auto r = Api().Post("/api/v1/users", R"({"username":" tester ","password":"other"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"the user name is already taken"})");
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM \"user\" WHERE username = 'tester'"), 1);
    // The existing account must keep its own password, not take over "other".
    EXPECT_EQ(Login("tester", "secret"), 200);
}

TEST_F(UsersApiTest, UpdateChangesWhatIsGivenAfterTrimming) {
    struct Case {
        const char* what;
        const char* body;
        const char* name;           // expected name afterwards
        const char* loginPassword;  // a password that logs in afterwards
        bool passwordChanged;
    };
    // Order matters: the loop names the accounts u1, u2 and so on by position, and the expected
    // names rely on it. A case inserted in the middle shifts every name after it.
    const Case cases[] = {
        {"name only, trimmed", R"({"username":"  u1-new  "})", "u1-new", "old", false},
        {"blank name and a password: password only", R"({"username":"   ","password":" new "})", "u2", "new", true},
        {"password only, null name", R"({"username":null,"password":"new"})", "u3", "new", true},
        {"both", R"({"username":"u4-new","password":"new"})", "u4-new", "new", true},
        {"same name again", R"({"username":"u5"})", "u5", "old", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "u" + std::to_string(++n);
        const std::string token = AddUser(name, "old");
        const auto before = Find(name);
        ASSERT_TRUE(before);

        auto r = Update(c.body, token);
        EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
        EXPECT_EQ(r.body, "{}") << c.what;

        auto after = Find(c.name);
        ASSERT_TRUE(after) << c.what;
        // Cases that keep their name (u2, u3 and u5) skip this, since the lookup would rightly
        // find the account.
        if (std::string(c.name) != name) {
            EXPECT_FALSE(Find(name)) << c.what;
        }
        // Bcrypt salts each hash, so an equal hash means the column was left alone, not merely
        // rewritten with the same password.
        EXPECT_EQ(after->hash != before->hash, c.passwordChanged) << c.what;
        EXPECT_EQ(after->createdAt, before->createdAt) << c.what;
        // Even setting the same name again (u5) counts as an update and moves the time away from
        // the 2001 value.
        EXPECT_NE(after->updatedAt, before->updatedAt) << c.what;
        EXPECT_EQ(Login(c.name, c.loginPassword), 200) << c.what;
        if (c.passwordChanged) {
            EXPECT_EQ(Login(c.name, "old"), 403) << c.what;
        }
    }
}

TEST_F(UsersApiTest, AnEmptyPasswordIsStoredAndThenNoLoginWorks) {
    const std::string token = AddUser("blank", "old");
    auto r = Update(R"({"password":"   "})", token);
    EXPECT_EQ(r.status, 200);
    auto row = Find("blank");
    ASSERT_TRUE(row);
    // The blanks were trimmed to an empty string and that was hashed, which only a direct check
    // against the stored hash can show.
    EXPECT_TRUE(services::auth::CheckPassword("", row->hash));
    EXPECT_EQ(Login("blank", "old"), 403);
    EXPECT_EQ(Login("blank", "   "), 403);
}

TEST_F(UsersApiTest, UpdateWithNothingToChangeOrABadBodyChangesNothing) {
    const std::string token = AddUser("still", "old");
    const auto before = Find("still");
    struct Case { const char* body; const char* type; int status; bool emptyAnswer; };
    // Bodies that parse but leave nothing to change get 400 with "{}"; those that cannot be read
    // as the request get 400 with an error message.
    const Case cases[] = {
        {"{}", "application/json", 400, true},
        {R"({"username":"  \t "})", "application/json", 400, true},
        {R"({"username":null,"password":null})", "application/json", 400, true},
        {R"({"other":"x"})", "application/json", 400, true},
        {"{", "application/json", 400, false},
        {R"({"password":7})", "application/json", 400, false},
        {"password=x", "text/plain", 400, false},
    };
    for (const auto& c : cases) {
        auto r = Api().Call("PUT", "/api/v1/users", c.body, {std::string("Content-Type: ") + c.type}, token);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.emptyAnswer) EXPECT_EQ(r.body, "{}") << c.body;
        else EXPECT_FALSE(Json(r).as_object().at("error").as_string().empty()) << c.body;
    }
    auto after = Find("still");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->hash, before->hash);
    // With the old time still in place, not even a write of unchanged values can have happened.
    EXPECT_EQ(after->updatedAt, before->updatedAt);
}

TEST_F(UsersApiTest, TokensIssuedBeforeARenameNoLongerFindTheUser) {
    const std::string oldToken = AddUser("dave", "pw");
    // The rest of the test depends on this rename, hence the ASSERT.
    ASSERT_EQ(Update(R"({"username":"dave2"})", oldToken).status, 200);

    auto check = Api().Call("GET", "/api/v1/auth/check", {}, {}, oldToken);
    EXPECT_EQ(check.status, 403);
    EXPECT_EQ(check.body, "{}");
    auto update = Update(R"({"password":"other"})", oldToken);
    // The same stale token gives 400 here but 403 from the check endpoint.
    EXPECT_EQ(update.status, 400);
    EXPECT_EQ(update.body, "{}");
    EXPECT_TRUE(services::auth::CheckPassword("pw", Find("dave2")->hash));

    // The new name with the unchanged password logs in, and its token is the user's again.
    boost::json::object o{{"username", "dave2"}, {"password", "pw"}};
    // Login returns only the status, and here the token in the body is needed.
    auto login = Api().Call("POST", "/api/v1/auth/login", boost::json::serialize(o), {}, "");
    ASSERT_EQ(login.status, 200);
    const std::string newToken(Json(login).as_object().at("token").as_string());
    EXPECT_EQ(Api().Call("GET", "/api/v1/auth/check", {}, {}, newToken).body, R"({"username":"dave2"})");
    // A password change leaves issued tokens valid.
    EXPECT_EQ(Update(R"({"password":"pw3"})", newToken).status, 200);
    EXPECT_EQ(Api().Call("GET", "/api/v1/auth/check", {}, {}, newToken).status, 200);
}

TEST_F(UsersApiTest, RenamingOntoATakenNameIsAConflict) {
    const std::string token = AddUser("frank", "pw");
    auto r = Update(R"({"username":"tester"})", token);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"the user name is already taken"})");
    // The refused rename must leave the account under its old name.
    EXPECT_TRUE(Find("frank"));
}

}  // namespace
}  // namespace quorvalent::testing
