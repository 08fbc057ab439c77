// Adding accounts and changing the calling user's name or password, over loopback HTTP against a
// real database.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/interfaces/auth.h"
#include "internal/models/models.h"
#include "internal/server/credentials.h"
#include "internal/services/auth/auth.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

// One account as the database holds it. The times are kept as text because the tests just compare
// them for being equal or different.
struct Row {
    std::string username, hash, createdAt, updatedAt;
};

// The helpers prepare and inspect accounts directly in the database, so a test can judge a route
// without relying on that same route for its setup.
class UsersApiTest : public ApiTest {
protected:
    // A fresh account, its updated_at moved into the past so that an update visibly moves it.
    std::string AddUser(const std::string& name, const std::string& password) {
        // Hashed with the service's own function, so the account can log in through the API
        // although it was never added there.
        auto hash = services::auth::HashPassword(password);
        EXPECT_TRUE(hash.has_value());
        Api().Sql("INSERT INTO \"user\" (username, password, updated_at) VALUES ($1, $2, '2001-02-03 04:05:06+00')",
                  {name, *hash});
        // The token is made after the insert because it has to name the stored account; one made
        // for a name without an account is refused.
        return Api().TokenFor(name);
    }
    // Returns nothing when no account has exactly this name, which is how the tests see that a
    // rename took effect or did not. All four columns are expected to hold a value.
    std::optional<Row> Find(const std::string& name) {
        auto rows = Api().Sql(
            "SELECT username, password, created_at::text, updated_at::text FROM \"user\" WHERE username = $1", {name});
        if (rows.empty()) return std::nullopt;
        return Row{*rows[0][0], *rows[0][1], *rows[0][2], *rows[0][3]};
    }
    // Sends the name and password exactly as given and without a token, and returns the status
    // alone. A refused attempt counts towards the limit on guesses for that name and client, so a
    // test cannot repeat wrong ones freely.
    int Login(const std::string& name, const std::string& password) {
        boost::json::object o{{"username", name}, {"password", password}};
        return Api().Call("POST", "/api/v1/auth/login", boost::json::serialize(o), {}, "").status;
    }
    HttpResponse Update(const std::string& body, const std::string& token) {
        return Api().Call("PUT", "/api/v1/users", body, {}, token);
    }
};

TEST_F(UsersApiTest, AddStoresNameAndPasswordWithoutSurroundingBlanks) {
    // The body is a raw string, so its \t reaches the server as a JSON escape and becomes a tab
    // there. In the Login call below the compiler makes the tab.
    auto r = Api().Post("/api/v1/users", R"({"username":"  bob \t","password":" pw one  "})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");

    auto row = Find("bob");
    ASSERT_TRUE(row);
    // A bcrypt hash is 60 characters long, and $2a$10$ gives its variant and a cost of 10.
    EXPECT_EQ(row->hash.size(), 60u);
    EXPECT_TRUE(row->hash.starts_with("$2a$10$"));
    EXPECT_EQ(row->hash.find("pw one"), std::string::npos);

    // The login compares what it is sent, so only the trimmed forms log in.
    EXPECT_EQ(Login("bob", "pw one"), 200);
    EXPECT_EQ(Login("  bob \t", "pw one"), 403);
    EXPECT_EQ(Login("bob", " pw one  "), 403);
}

TEST_F(UsersApiTest, AddAcceptsALongPasswordAndKeepsItsFirst72Bytes) {
    // bcrypt reads no more than 72 bytes. These 72 letters fill it completely, so the "tail" added
    // to them changes nothing and both forms log in.
    const std::string pw(72, 'q');
    auto r = Api().Post("/api/v1/users", R"({"username":"long","password":")" + pw + "tail\"}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Login("long", pw + "tail"), 200);
    EXPECT_EQ(Login("long", pw), 200);
}

TEST_F(UsersApiTest, AddRefusesBadBodiesAndWritesNothing) {
    // The shared database already holds accounts, so the count is compared with this one rather
    // than with a fixed number.
    const auto before = Api().SqlInt("SELECT count(*) FROM \"user\"");
    struct Case {
        const char* body;
        const char* answer;
    };
    // The whole answer is compared, so the order matters too: with both fields missing, the name
    // is reported before the password.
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
    // One body is cut off and the other has an array where text belongs. The wording of the error
    // is left open; it just must not be empty.
    for (const char* broken : {"{", R"({"username":["eve"],"password":"x"})"}) {
        auto r = Api().Post("/api/v1/users", broken);
        EXPECT_EQ(r.status, 400) << broken;
        EXPECT_FALSE(Json(r).as_object().at("error").as_string().empty()) << broken;
    }
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM \"user\""), before);
}

// The account "tester" belongs to the fixture. The blanks around the name are removed before it is
// compared, so " tester " collides with it.
TEST_F(UsersApiTest, AddingATakenNameIsAConflict) {
    auto r = Api().Post("/api/v1/users", R"({"username":" tester ","password":"other"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"the user name is already taken"})");
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM \"user\" WHERE username = 'tester'"), 1);
    // The old password still works, so the refused request did not overwrite the existing account.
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
    // A blank or null name counts as not given, so those rows change the password alone. The new
    // values are trimmed: " new " is stored as "new".
    const Case cases[] = {
        {"name only, trimmed", R"({"username":"  u1-new  ","current_password":"old"})", "u1-new", "old", false},
        {"blank name and a password: password only",
         R"({"username":"   ","password":" new ","current_password":"old"})", "u2", "new", true},
        {"password only, null name", R"({"username":null,"password":"new","current_password":"old"})", "u3", "new",
         true},
        {"both", R"({"username":"u4-new","password":"new","current_password":"old"})", "u4-new", "new", true},
        {"same name again", R"({"username":"u5","current_password":"old"})", "u5", "old", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Accounts are named u1 to u5 in the order of the rows, and the rows mention those names.
        // A row added or moved in the middle needs the names after it adjusted.
        const std::string name = "u" + std::to_string(++n);
        const std::string token = AddUser(name, "old");
        const auto before = Find(name);
        ASSERT_TRUE(before);

        auto r = Update(c.body, token);
        EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
        EXPECT_EQ(r.body, "{}") << c.what;

        auto after = Find(c.name);
        ASSERT_TRUE(after) << c.what;
        if (std::string(c.name) != name) {
            EXPECT_FALSE(Find(name)) << c.what;
        }
        // A rename must leave the stored hash exactly as it was; hashing the same password again
        // would give a new salt and show up here.
        EXPECT_EQ(after->hash != before->hash, c.passwordChanged) << c.what;
        EXPECT_EQ(after->createdAt, before->createdAt) << c.what;
        // AddUser set this time to 2001, so any write moves it visibly, even the one that sets the
        // same name again.
        EXPECT_NE(after->updatedAt, before->updatedAt) << c.what;
        EXPECT_EQ(Login(c.name, c.loginPassword), 200) << c.what;
        if (c.passwordChanged) {
            // After a change the old password must stop working, not just the new one start.
            EXPECT_EQ(Login(c.name, "old"), 403) << c.what;
        }
    }
}

TEST_F(UsersApiTest, AnEmptyPasswordIsStoredAndThenNoLoginWorks) {
    const std::string token = AddUser("blank", "old");
    // Three blanks are trimmed to nothing, yet the password counts as given, unlike a blank name,
    // and the hash of an empty text is stored.
    auto r = Update(R"({"password":"   ","current_password":"old"})", token);
    EXPECT_EQ(r.status, 200);
    auto row = Find("blank");
    ASSERT_TRUE(row);
    EXPECT_TRUE(services::auth::CheckPassword("", row->hash));
    EXPECT_EQ(Login("blank", "old"), 403);
    // The login does not trim, so the three blanks that were sent as the new password do not match
    // the empty one that was stored.
    EXPECT_EQ(Login("blank", "   "), 403);
}

TEST_F(UsersApiTest, UpdateWithNothingToChangeOrABadBodyChangesNothing) {
    const std::string token = AddUser("still", "old");
    const auto before = Find("still");
    struct Case {
        const char* body;
        const char* type;
        int status;
        bool emptyAnswer;
    };
    // A readable body that asks for no change gets 400 with an empty object, even if it gives the
    // current password. Bodies that cannot be read, have the wrong type of value or the wrong
    // content type get 400 with an error text.
    const Case cases[] = {
        {"{}", "application/json", 400, true},
        {R"({"username":"  \t "})", "application/json", 400, true},
        {R"({"username":null,"password":null})", "application/json", 400, true},
        {R"({"other":"x"})", "application/json", 400, true},
        {R"({"current_password":"old"})", "application/json", 400, true},
        {"{", "application/json", 400, false},
        {R"({"password":7})", "application/json", 400, false},
        {"password=x", "text/plain", 400, false},
    };
    for (const auto& c : cases) {
        // Goes past the Update helper because the content type differs between the rows.
        auto r = Api().Call("PUT", "/api/v1/users", c.body, {std::string("Content-Type: ") + c.type}, token);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.emptyAnswer) EXPECT_EQ(r.body, "{}") << c.body;
        else EXPECT_FALSE(Json(r).as_object().at("error").as_string().empty()) << c.body;
    }
    auto after = Find("still");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->hash, before->hash);
    // The time is compared as well as the hash, so a write that stored the same values again would
    // be noticed.
    EXPECT_EQ(after->updatedAt, before->updatedAt);
}

TEST_F(UsersApiTest, ANewNameOrPasswordNeedsTheCurrentPassword) {
    const std::string token = AddUser("carol", "pw");
    const auto before = Find("carol");
    // The rows below keep pointers into this string, so it has to stay alive and unchanged while
    // they are used.
    const std::string missing = R"([{"field":"UpdateUserRequest.CurrentPassword","tag":"required","value":""}])";
    struct Case {
        const char* body;
        int status;
        const char* answer;
    };
    // A current password that is absent, null or empty is a bad request, while a wrong one is
    // refused with 403. It is compared as sent: "PW" fails on case and " pw" on its blank,
    // although a new password would be trimmed. Just the last two rows are wrong guesses, which
    // stays below the limit of five.
    const Case cases[] = {
        {R"({"username":"mallory"})", 400, missing.c_str()},
        {R"({"password":"taken-over"})", 400, missing.c_str()},
        {R"({"password":"taken-over","current_password":null})", 400, missing.c_str()},
        {R"({"username":"mallory","current_password":""})", 400, missing.c_str()},
        {R"({"password":"taken-over","current_password":"PW"})", 403, "{}"},
        {R"({"username":"mallory","current_password":" pw"})", 403, "{}"},
    };
    for (const auto& c : cases) {
        auto r = Update(c.body, token);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    const auto after = Find("carol");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->hash, before->hash);
    EXPECT_EQ(after->updatedAt, before->updatedAt);
    EXPECT_FALSE(Find("mallory"));
    // None of that cost the token.
    EXPECT_EQ(Api().Call("GET", "/api/v1/auth/check", {}, {}, token).body, R"({"username":"carol"})");
}

TEST_F(UsersApiTest, WrongCurrentPasswordsCountAsLoginGuesses) {
    const std::string token = AddUser("gina", "pw");
    // A loopback address of its own makes these requests look like a separate client, so the
    // guesses do not lock out the requests that the fixture sends from 127.0.0.1.
    const std::string from = "127.0.0.9";
    // Sends a password change from that address with a valid token, so that a 403 can come from
    // the current password alone.
    auto update = [&](const std::string& current) {
        boost::json::object o{{"password", "new"}, {"current_password", current}};
        return RequestFrom(from, Api().Port(), "PUT", "/api/v1/users",
                           {"Content-Type: application/json", "Authorization: Bearer " + token},
                           boost::json::serialize(o));
    };
    auto login = [&](const std::string& password) {
        boost::json::object o{{"username", "gina"}, {"password", password}};
        return RequestFrom(from, Api().Port(), "POST", "/api/v1/auth/login", {"Content-Type: application/json"},
                           boost::json::serialize(o));
    };
    // Five failures for the name in all, through either route, and then both refuse that client.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(update("guess" + std::to_string(i)).status, 403) << i;
    // Three wrong updates and two wrong logins make five. Each of them is still answered 403; the
    // limit shows on the request after them.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(login("guess").status, 403) << i;
    // The correct password is sent on purpose: once the limit is reached it is no longer looked
    // at, and the client is told when to try again.
    auto refused = update("pw");
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.Header("Retry-After"));
    EXPECT_EQ(login("pw").status, 429);
    // The refused update carried the right password, so the stored hash is checked to show that it
    // was not carried out.
    EXPECT_TRUE(services::auth::CheckPassword("pw", Find("gina")->hash));
    // The owner elsewhere, who has not guessed, still changes it.
    EXPECT_EQ(Update(R"({"password":"new","current_password":"pw"})", token).status, 200);
}

TEST_F(UsersApiTest, APasswordChangeRefusesEveryEarlierToken) {
    const std::string first = AddUser("hana", "pw");
    const std::string second = Api().TokenFor("hana");
    ASSERT_EQ(Update(R"({"password":"pw2","current_password":"pw"})", first).status, 200);
    // Both tokens are refused, including the one that made the change itself, so a client has to
    // log in again afterwards.
    for (const auto& old : {first, second}) {
        for (const char* path : {"/api/v1/places", "/api/v1/auth/check"}) {
            auto r = Api().Call("GET", path, {}, {}, old);
            EXPECT_EQ(r.status, 403) << path;
            EXPECT_EQ(r.body, R"({"error":"Token is no longer valid"})") << path;
        }
    }
    // A token issued after the change is good.
    boost::json::object o{{"username", "hana"}, {"password", "pw2"}};
    auto login = Api().Call("POST", "/api/v1/auth/login", boost::json::serialize(o), {}, "");
    ASSERT_EQ(login.status, 200);
    const std::string fresh(Json(login).as_object().at("token").as_string());
    EXPECT_EQ(Api().Call("GET", "/api/v1/places", {}, {}, fresh).status, 200);
}

// A token that names a user by name alone could be taken over: renamed away, the name given to a
// new account, and the old token would speak for that account.
TEST_F(UsersApiTest, AnOldTokenNeverSpeaksForAnAccountThatTookItsName) {
    const std::string aliceToken = AddUser("alice", "alice-pw");
    // A rename alone, with the password unchanged, is enough to end the tokens issued before it.
    ASSERT_EQ(Update(R"({"username":"alice2","current_password":"alice-pw"})", aliceToken).status, 200);

    // Renamed: the old token reaches nothing, data routes included.
    const std::string revoked = R"({"error":"Token is no longer valid"})";
    // The rows include writes, because a refusal in the answer would mean little if the work had
    // been done. The count after the loop confirms it for the place. The last row tries to use the
    // old token to claim the freed name itself.
    for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/api/v1/auth/check", ""},
             {"GET", "/api/v1/places/tree", ""},
             {"POST", "/api/v1/places", R"({"title":"from an old token"})"},
             {"POST", "/api/v1/users", R"({"username":"alice","password":"mallory-pw"})"}}) {
        auto r = Api().Call(method, path, body, {}, aliceToken);
        EXPECT_EQ(r.status, 403) << method << " " << path;
        EXPECT_EQ(r.body, revoked) << method << " " << path;
    }
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM place WHERE title = 'from an old token'"), 0);

    // Someone else now gets the old name.
    boost::json::object login{{"username", "alice2"}, {"password", "alice-pw"}};
    auto renamed = Api().Call("POST", "/api/v1/auth/login", boost::json::serialize(login), {}, "");
    ASSERT_EQ(renamed.status, 200);
    // Taken from a new login under the new name, so it is valid and can add the account that now
    // gets the old name.
    const std::string alice2Token(Json(renamed).as_object().at("token").as_string());
    ASSERT_EQ(
        Api().Call("POST", "/api/v1/users", R"({"username":"alice","password":"newcomer-pw"})", {}, alice2Token).status,
        200);

    // The old token still speaks for nobody: not for the newcomer, whose password it cannot set.
    auto check = Api().Call("GET", "/api/v1/auth/check", {}, {}, aliceToken);
    EXPECT_EQ(check.status, 403);
    EXPECT_EQ(check.body, revoked);
    // The first body lacks the current password, which with a valid token would give 400. Getting
    // the 403 of a revoked token instead shows that the token is checked before the body.
    for (const char* body :
         {R"({"password":"mallory-pw"})", R"({"password":"mallory-pw","current_password":"alice-pw"})"}) {
        auto r = Update(body, aliceToken);
        EXPECT_EQ(r.status, 403) << body;
        EXPECT_EQ(r.body, revoked) << body;
    }
    EXPECT_EQ(Api().Call("GET", "/api/v1/places", {}, {}, aliceToken).status, 403);
    // The newcomer's password works and the one sent with the old token does not, so neither
    // update reached the account. The renamed account keeps its own password.
    EXPECT_EQ(Login("alice", "newcomer-pw"), 200);
    EXPECT_EQ(Login("alice", "mallory-pw"), 403);
    EXPECT_EQ(Login("alice2", "alice-pw"), 200);
    EXPECT_EQ(Api().Call("GET", "/api/v1/auth/check", {}, {}, alice2Token).body, R"({"username":"alice2"})");
}

TEST_F(UsersApiTest, TokensWithoutACurrentAccountVersionAreRefused) {
    AddUser("ivan", "pw");
    const auto id = Api().SqlInt("SELECT id FROM \"user\" WHERE username = 'ivan'");
    // The tokens are made by the server's own service for a user put together here, so they are
    // properly issued and differ just in the account and version they name.
    auto tokenWith = [&](std::int64_t uid, std::int64_t version) {
        models::User u;
        u.ID = uid;
        u.Username = "ivan";
        u.CredentialVersion = version;
        return *Api().SP().GetAuthService().GenerateToken(u);
    };
    struct Case {
        const char* what;
        std::string token;
    };
    // A new account has version 1. Both 2 and 0 are refused, so the versions must be equal; a
    // higher one is not taken as good enough.
    const Case cases[] = {
        {"a later version", tokenWith(id, 2)},
        {"an earlier version", tokenWith(id, 0)},
        {"an account that does not exist", tokenWith(id + 1000, 1)},
        {"no account at all (an older release's token)", Api().TokenFor("nobody-of-that-name")},
    };
    for (const auto& c : cases) {
        auto r = Api().Call("GET", "/api/v1/places", {}, {}, c.token);
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.body, R"({"error":"Token is no longer valid"})") << c.what;
    }
    // The counterpart to the refusals: the same helper with the matching version gets through, so
    // it was the version or the account that failed the others.
    EXPECT_EQ(Api().Call("GET", "/api/v1/places", {}, {}, tokenWith(id, 1)).status, 200);
}

// Another process may change the account: this one notices within the cache's lifetime.
TEST_F(UsersApiTest, AChangeMadeElsewhereIsSeenWithinTheCacheLifetime) {
    const std::string token = AddUser("jo", "pw");
    // This request makes the server look the account up while the token is still good, so a
    // remembered result exists when the row changes.
    ASSERT_EQ(Api().Call("GET", "/api/v1/places", {}, {}, token).status, 200);
    // Raising the version by SQL goes past the server, which therefore gets no chance to drop what
    // it remembers, as it could after a change through its own routes.
    Api().Sql("UPDATE \"user\" SET credential_version = credential_version + 1 WHERE username = 'jo'");
    // The extra 100 ms puts the next request clearly beyond the lifetime, so an entry stored just
    // before the change has run out by then.
    std::this_thread::sleep_for(server::credentials::kCacheLifetime + std::chrono::milliseconds(100));
    // Every worker thread, whichever takes the request.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Api().Call("GET", "/api/v1/places", {}, {}, token).status, 403) << i;
}

TEST_F(UsersApiTest, RenamingOntoATakenNameIsAConflict) {
    const std::string token = AddUser("frank", "pw");
    // The current password is right, so the taken name is the one reason left for a refusal.
    auto r = Update(R"({"username":"tester","current_password":"pw"})", token);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"the user name is already taken"})");
    // The account is still there under its old name, so the failed rename changed nothing about
    // it.
    EXPECT_TRUE(Find("frank"));
}

}  // namespace
}  // namespace quorvalent::testing
