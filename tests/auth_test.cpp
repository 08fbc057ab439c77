/*
 * Exercises the auth service directly, with neither HTTP server nor database: first making and
 * checking password hashes, then issuing tokens. The fixture builds the service over settings that
 * a test can change while it runs. Hashing and checking are coroutines, so the helpers drive each
 * to its end on a private io_context, while token issuing is a plain call. Issued tokens are split
 * and decoded by hand to pin their exact form, then given to the server's verifier with a chosen
 * clock value, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/core/base64.h"
#include "internal/interfaces/env.h"
#include "internal/models/models.h"
#include "internal/server/http.h"
#include "internal/server/jwt.h"
#include "internal/services/auth/auth.h"

using namespace quorvalent;
namespace asio = boost::asio;

namespace {

// Only the two token settings matter to the service; they can change between calls.
class TokenEnv final : public interfaces::Env {
public:
    std::string secret = "k3y";
    // In seconds; added to the time of issue to give the exp claim.
    std::int64_t lifetime = 3600;

    // Returns a reference to the public member, so a test's assignment to secret is seen even
    // through a reference obtained earlier; the lifetime is returned by value and has to be
    // fetched again.
    const std::string& GetJWTSecretKey() const override { return secret; }
    std::int64_t GetJWTLifetime() const override { return lifetime; }

    // The remaining getters exist to make the class concrete. The interface hands strings out by
    // reference, so they all return one member that lives as long as the object instead of a
    // temporary.
    const std::string& GetAppPort() const override { return none_; }
    const std::string& GetDBHost() const override { return none_; }
    const std::string& GetDBPort() const override { return none_; }
    const std::string& GetDBName() const override { return none_; }
    const std::string& GetDBUser() const override { return none_; }
    const std::string& GetDBPassword() const override { return none_; }
    std::int64_t GetDBMaxOpenConns() const override { return 0; }
    std::int64_t GetDBMaxIdleConns() const override { return 0; }
    std::int64_t GetDBMaxConnLifetime() const override { return 0; }
    std::int64_t GetDBMaxIdleConnLifetime() const override { return 0; }
    const std::string& GetCORSAllowOrigins() const override { return none_; }
    const std::string& GetCORSAllowMethods() const override { return none_; }
    const std::string& GetBasicAuthUser() const override { return none_; }
    const std::string& GetBasicAuthPassword() const override { return none_; }
    const std::string& GetSMTPHost() const override { return none_; }
    const std::string& GetSMTPPort() const override { return none_; }
    const std::string& GetSMTPUser() const override { return none_; }
    const std::string& GetSMTPPassword() const override { return none_; }
    const std::string& GetErrorsEmail() const override { return none_; }
    const std::string& GetAccessLog() const override { return none_; }
    const std::string& GetPublicDir() const override { return none_; }
    const std::string& GetTrustedProxies() const override { return none_; }
    const std::string& GetRemindersEmail() const override { return none_; }
    std::int64_t GetRemindersCheckInterval() const override { return 0; }
    const std::string& GetRemindersTimezone() const override { return none_; }
    const std::string& GetPublicURL() const override { return none_; }
    const std::string& GetAppHost() const override { return none_; }

private:
    std::string none_;
};

// GoogleTest builds a new fixture for each test, so a secret or lifetime changed in one does not
// reach the next.
class AuthTest : public ::testing::Test {
protected:
    TokenEnv env;
    // Has to stay below env: members are initialised in declaration order and destroyed in
    // reverse, so env exists before Init receives it and outlives the service.
    std::unique_ptr<interfaces::Auth> auth = services::auth::Init(env);

    // Runs one coroutine to completion and returns its value. An exception from the coroutine is
    // rethrown in the completion handler and leaves through ioc.run(), so the optional is
    // dereferenced only after the handler has filled it.
    template <class T>
    T Run(asio::awaitable<T> task) {
        asio::io_context ioc;
        std::optional<T> out;
        asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T v) {
            if (e) std::rethrow_exception(e);
            out = std::move(v);
        });
        // Blocks until the coroutine is done; co_spawn counts as outstanding work, so run() does
        // not return early while the hash is computed elsewhere.
        ioc.run();
        return std::move(*out);
    }

    std::string Hash(const std::string& password) {
        auto h = Run(auth->GeneratePasswordHash(password));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns a string. The test is marked failed and goes on with the
        // fallback.
        EXPECT_TRUE(h.has_value()) << h.error().message;
        return h.value_or("");
    }
    bool Check(const std::string& password, const std::string& hash) {
        return Run(auth->IsCorrectPassword(password, hash));
    }
};

std::int64_t NowSeconds() {
    using namespace std::chrono;
    // Whole seconds, rounded down: 100.9 becomes 100. The exp claim is in the same unit, so the
    // two can be compared directly.
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// Cuts at every dot and keeps empty pieces: "a..b" gives "a", "" and "b", and a text without a dot
// comes back as one piece.
std::vector<std::string> Split(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = token.find('.', start);
        // For the last piece dot is npos, and npos - start is still larger than what remains, so
        // substr takes everything to the end.
        parts.push_back(token.substr(start, dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// password hashes

TEST_F(AuthTest, HashesAreSaltedBcryptAtCostTen) {
    const std::string a = Hash("correct horse");
    const std::string b = Hash("correct horse");
    for (const auto& h : {a, b}) {
        // 7 characters of prefix, 22 of salt and 31 of digest make 60.
        EXPECT_EQ(h.size(), 60u) << h;
        EXPECT_TRUE(h.starts_with("$2a$10$")) << h;
        EXPECT_TRUE(Check("correct horse", h));
        EXPECT_FALSE(Check("correct horsf", h));
        EXPECT_FALSE(Check("", h));
    }
    // Skips the 7-character prefix and compares just the salts, since the digests would differ as
    // a consequence.
    EXPECT_NE(a.substr(7, 22), b.substr(7, 22)) << "same salt twice";
}

TEST_F(AuthTest, OnlyTheFirst72BytesCount) {
    const std::string p72(72, 'p');
    const std::string h = Hash(p72 + "first tail");
    EXPECT_TRUE(Check(p72 + "another tail", h));
    EXPECT_TRUE(Check(p72, h));
    // Pins the limit from below: byte 72 itself counts, so neither dropping it nor changing it to
    // q may match.
    EXPECT_FALSE(Check(p72.substr(0, 71), h));
    EXPECT_FALSE(Check(p72.substr(0, 71) + "q", h));

    // Far longer than the library's own limit for a passphrase.
    const std::string huge(4096, 'x');
    EXPECT_TRUE(Check(huge, Hash(huge)));
    // A NUL byte past the counted bytes is as irrelevant as any other.
    EXPECT_TRUE(Check(p72, Hash(p72 + std::string("\0z", 2))));
}

TEST_F(AuthTest, RefusesNulBytesThatWouldCutThePasswordShort) {
    // The explicit length 9 keeps the NUL and what follows; built from the bare literal, the
    // string would end at "pass".
    auto h = Run(auth->GeneratePasswordHash(std::string("pass\0word", 9)));
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message, "password must not contain a NUL byte");

    const std::string pass = Hash("pass");
    EXPECT_TRUE(Check("pass", pass));
    // Checking must not cut the text short either: read as a C string, this would equal "pass" and
    // match.
    EXPECT_FALSE(Check(std::string("pass\0word", 9), pass));
}

// The cost comes from the stored hash, here 5, not from the 10 used for new hashes, and the
// prefixes 2a, 2b and 2y must give the same result for the same 8-bit password.
TEST_F(AuthTest, VerifiesHashesMadeElsewhere) {
    struct Case {
        std::string password, hash;
    };
    // Reference values of the bcrypt function; the second holds 8-bit bytes, where one
    // library's own "$2a$" mode differs from every other implementation.
    const std::vector<Case> cases = {
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
        {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
        {"\xff\xff\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
        {"\xff\xff\xa3", "$2y$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
    };
    for (const auto& c : cases) EXPECT_TRUE(Check(c.password, c.hash)) << c.hash;
}

TEST_F(AuthTest, MalformedHashesAreFalseNotErrors) {
    const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";  // "U*U"
    // The control: the unaltered hash matches, so the variants of it below fail because of their
    // alteration and not because of the password.
    ASSERT_TRUE(Check("U*U", good));
    // The last entry still has 60 characters, with a NUL in place of the O, so a length test alone
    // would not catch it.
    const std::vector<std::string> hashes = {
        "",
        "U*U",
        "*0",
        "$1$abc$8B6mhMV2iKJ.QWFqYgPaZ1",  // "U*U" under another crypt method the library runs
        "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // the sign-extension variant
        "$2c$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
        "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // cost out of range
        "$2a$32$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
        "$2a$5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
        "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe",  // one short
        good + "W",
        "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe!",
        "$2a$05$CCCCCCCCCCCCCCCCCCCCC",
        std::string("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvy\0eW", 60),
    };
    // Run rethrows exceptions, so this also shows that a malformed hash does not throw.
    for (const auto& h : hashes) EXPECT_FALSE(Check("U*U", h)) << h;
}

TEST_F(AuthTest, HashingLeavesTheIoThreadFreeAndResumesOnIt) {
    // Uses its own io_context instead of Run, because a second handler has to be queued on the
    // same one.
    asio::io_context ioc;
    bool otherWorkRanFirst = false, resumedOnIoThread = false, ok = false;
    // Atomic, since a coroutine resumed on a different thread would read it while the posted
    // handler writes it.
    std::atomic<bool> otherWorkDone{false};
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            auto h = co_await auth->GeneratePasswordHash("pw");
            otherWorkRanFirst = otherWorkDone.load();
            resumedOnIoThread = ioc.get_executor().running_in_this_thread();
            if (h) ok = co_await auth->IsCorrectPassword("pw", *h);
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    // Queued after the hash started; runs at once only if the hash is not on this thread.
    asio::post(ioc, [&] { otherWorkDone = true; });
    // One thread runs everything: the coroutine starts and suspends at the hash, the posted
    // handler sets the flag, then the coroutine resumes and reads it. Hashing on this thread would
    // leave the flag false at that point.
    ioc.run();
    EXPECT_TRUE(otherWorkRanFirst);
    EXPECT_TRUE(resumedOnIoThread);
    EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------------------------------------
// tokens

TEST_F(AuthTest, TokenHasTheExactFormAndVerifies) {
    models::User user;
    user.ID = 7;
    user.Username = "a<b>&\"c";
    user.Password = "$2a$10$not-in-the-token";
    user.CredentialVersion = 12;
    // The clock is read on both sides of the call, so the exp check holds even if a second passes
    // in between.
    const std::int64_t before = NowSeconds();
    auto token = auth->GenerateToken(user);
    const std::int64_t after = NowSeconds();
    ASSERT_TRUE(token.has_value()) << token.error().message;

    const auto parts = Split(*token);
    ASSERT_EQ(parts.size(), 3u) << *token;
    for (const auto& p : parts) EXPECT_EQ(p.find_first_of("=+/"), std::string::npos) << p;
    EXPECT_EQ(base64::Decode(parts[0], base64::kRawURL).value_or("?"), R"({"alg":"HS256","typ":"JWT"})");

    const std::string claims = base64::Decode(parts[1], base64::kRawURL).value_or("?");
    const std::string rest = R"(,"name":"a\u003cb\u003e\u0026\"c","sub":"7","ver":12})";
    ASSERT_TRUE(claims.starts_with(R"({"exp":)") && claims.ends_with(rest)) << claims;
    // The opening {"exp": is 7 characters, so removing those and the length of rest leaves just
    // the digits.
    const std::int64_t exp = std::stoll(claims.substr(7, claims.size() - 7 - rest.size()));
    EXPECT_GE(exp, before + 3600);
    EXPECT_LE(exp, after + 3600);

    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The signature covers the two encoded parts with their dot, not the decoded JSON.
    const std::string input = parts[0] + "." + parts[1];
    HMAC(EVP_sha256(), "k3y", 3, reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    EXPECT_EQ(base64::Decode(parts[2], base64::kRawURL).value_or("?"), std::string(reinterpret_cast<char*>(mac), len));

    auto verified = server::jwt::Verify("Bearer " + *token, "k3y", before);
    ASSERT_TRUE(verified.has_value()) << verified.error().message;
    // The verifier returns the name unescaped; sub stays text while ver is a number.
    EXPECT_EQ(*verified, (boost::json::object{{"exp", exp}, {"name", "a<b>&\"c"}, {"sub", "7"}, {"ver", 12}}));
}

TEST_F(AuthTest, ReadsSecretAndLifetimeOnEveryCall) {
    models::User user;
    user.Username = "ann";
    // Changed after the service was built, so values cached by Init would make this test fail.
    env.secret = "second key";
    env.lifetime = 0;
    auto token = auth->GenerateToken(user);
    ASSERT_TRUE(token.has_value());
    const std::string claims = base64::Decode(Split(*token)[1], base64::kRawURL).value_or("?");
    // stoll stops at the comma after the digits, so the rest of the claims need not be cut off.
    const std::int64_t exp = std::stoll(claims.substr(7));
    // Issued and used within the same second: already expired.
    auto r = server::jwt::Verify("Bearer " + *token, "second key", exp);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Token is expired");
    // Signed with the new key: one second earlier it passes.
    EXPECT_TRUE(server::jwt::Verify("Bearer " + *token, "second key", exp - 1).has_value());

    // Added to the current time this exceeds 64 bits, which must come back as an error and not as
    // a token with a wrapped exp.
    env.lifetime = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(auth->GenerateToken(user).has_value());
}

}  // namespace
