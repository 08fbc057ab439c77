#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "internal/core/base64.h"
#include "internal/server/jwt.h"

using namespace quorvalent;

namespace {

// ---------------------------------------------------------------------------------------------
// base64

struct EncodeCase {
    std::string data;
    std::string std, rawStd, url, rawURL;
};

TEST(Base64, EncodesAndDecodesEveryForm) {
    const std::vector<EncodeCase> cases = {
        {"", "", "", "", ""},
        {"f", "Zg==", "Zg", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "+/8", "-_8=", "-_8"},
        {std::string("\0\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH", "ABCDEFGH", "ABCDEFGH"},
    };
    const std::pair<base64::Encoding, std::string EncodeCase::*> forms[] = {{base64::kStd, &EncodeCase::std},
                                                                            {base64::kRawStd, &EncodeCase::rawStd},
                                                                            {base64::kURL, &EncodeCase::url},
                                                                            {base64::kRawURL, &EncodeCase::rawURL}};
    for (const auto& c : cases) {
        for (const auto& [enc, member] : forms) {
            const std::string& text = c.*member;
            EXPECT_EQ(base64::Encode(c.data, enc), text);
            auto back = base64::Decode(text, enc);
            ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
            EXPECT_EQ(*back, c.data) << text;
        }
    }
}

TEST(Base64, RefusesMalformedInputNamingTheByte) {
    struct Case {
        std::string text;
        base64::Encoding enc;
        std::size_t at;
    };
    const std::vector<Case> cases = {
        {"Zm9v!", base64::kStd, 4},                                  // character outside the alphabet
        {"Zm9", base64::kStd, 0},                                    // padded form needs whole groups
        {"Z", base64::kRawStd, 0},                                   // one character cannot hold a byte
        {"Zm9vZ", base64::kRawURL, 4}, {"Zg=", base64::kStd, 3},     // second "=" missing
        {"Zg=x", base64::kStd, 3},     {"Z===", base64::kStd, 1},    // padding too early
        {"Zg==Zg==", base64::kStd, 4},                               // data after the padding
        {"Zg==", base64::kRawStd, 2},                                // "=" is not part of the unpadded form
        {"Zh==", base64::kStd, 1},                                   // unused bits set: not the one spelling of "f"
        {"Zm9=", base64::kStd, 2},     {"Zm9v\n", base64::kStd, 4},  // no line breaks skipped
        {"+/8=", base64::kURL, 0},                                   // standard alphabet in the URL-safe form
        {"-_8=", base64::kStd, 0},
    };
    for (const auto& c : cases) {
        auto r = base64::Decode(c.text, c.enc);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, "illegal base64 data at input byte " + std::to_string(c.at)) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------
// tokens, built independently of the code under test

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kSecret = "s3cret-key";

std::string B64URL(const std::string& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string Mac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         buf, &len);
    return std::string(reinterpret_cast<char*>(buf), len);
}

std::string Token(const std::string& header, const std::string& claims, const std::string& key = kSecret,
                  const EVP_MD* md = EVP_sha256()) {
    const std::string input = B64URL(header) + "." + B64URL(claims);
    return input + "." + B64URL(Mac(md, key, input));
}

const std::string kHS256 = R"({"alg":"HS256","typ":"JWT"})";

std::string Claims(const std::string& members) { return "{" + members + "}"; }
std::string At(std::int64_t t) { return std::to_string(t); }

const std::string kGood = Token(kHS256, Claims(R"("exp":)" + At(kNow + 60) + R"(,"name":"ann")"));

struct Case {
    const char* name;
    std::optional<std::string> header;  // the "Authorization" header
    std::string want;                   // "" = accepted
};

void RunCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        std::optional<std::string_view> h;
        if (c.header) h = *c.header;
        auto r = server::jwt::Verify(h, kSecret, kNow);
        if (c.want.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().message);
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().message, c.want) << c.name;
        }
    }
}

TEST(Jwt, AcceptsAGoodTokenAndReturnsItsClaims) {
    auto r = server::jwt::Verify("Bearer " + kGood, kSecret, kNow);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (boost::json::object{{"exp", kNow + 60}, {"name", "ann"}}));
}

TEST(Jwt, ReadsTheBearerHeader) {
    RunCases({
        {"no header", std::nullopt, "Missing or malformed JWT"},
        {"empty", "", "Missing or malformed JWT"},
        {"scheme and blank only", "Bearer ", "Missing or malformed JWT"},
        {"other scheme", "Basic " + kGood, "Missing or malformed JWT"},
        {"scheme word cut short", "Beare " + kGood, "Missing or malformed JWT"},
        {"blanks only after the scheme", "Bearer     ", "token contains an invalid number of segments"},
        {"one character token", "Bearer x", "token contains an invalid number of segments"},
        {"scheme in lower case", "bearer " + kGood, ""},
        {"scheme in capitals", "BEARER " + kGood, ""},
        {"blanks around the token", "Bearer \t " + kGood + "  ", ""},
        {"scheme twice", "Bearer Bearer " + kGood, "tokenstring should not contain 'bearer '"},
    });
}

TEST(Jwt, RefusesMalformedTokens) {
    const std::string claims = B64URL(Claims(R"("name":"ann")"));
    const std::string header = B64URL(kHS256);
    RunCases({
        {"two parts", "Bearer " + header + "." + claims, "token contains an invalid number of segments"},
        {"four parts", "Bearer " + kGood + ".x", "token contains an invalid number of segments"},
        {"header not base64", "Bearer e$J." + claims + ".sig", "illegal base64 data at input byte 1"},
        {"header not JSON", "Bearer " + B64URL("{x") + "." + claims + ".sig",
         "invalid character 'x' in JSON at offset 1"},
        {"header cut short", "Bearer " + B64URL(R"({"alg":)") + "." + claims + ".sig", "unexpected end of JSON input"},
        {"header with trailing data", "Bearer " + B64URL(kHS256 + "x") + "." + claims + ".sig",
         "invalid character 'x' after top-level value"},
        {"header an array", "Bearer " + B64URL("[1]") + "." + claims + ".sig", "cannot read a JSON array as an object"},
        {"claims not base64", "Bearer " + header + ".ab*d.sig", "illegal base64 data at input byte 2"},
        {"claims not JSON", "Bearer " + header + "." + B64URL("\x01") + ".sig",
         "invalid character '\\x01' in JSON at offset 0"},
        {"claims a string", "Bearer " + header + "." + B64URL(R"("ann")") + ".sig",
         "cannot read a JSON string as an object"},
        {"claims null", "Bearer " + header + "." + B64URL("null") + ".sig", "cannot read a JSON null as an object"},
    });
}

TEST(Jwt, ChecksTheSigningMethod) {
    const std::string claims = Claims(R"("exp":)" + At(kNow + 60) + R"(,"name":"ann")");
    RunCases({
        {"no alg", "Bearer " + Token(R"({"typ":"JWT"})", claims), "signing method (alg) is unspecified."},
        {"alg a number", "Bearer " + Token(R"({"alg":256})", claims), "signing method (alg) is unspecified."},
        {"unknown alg", "Bearer " + Token(R"({"alg":"HS999"})", claims), "signing method (alg) is unavailable."},
        {"alg in wrong case", "Bearer " + Token(R"({"alg":"hs256"})", claims), "signing method (alg) is unavailable."},
        {"HS512 with the right key", "Bearer " + Token(R"({"alg":"HS512","typ":"JWT"})", claims, kSecret, EVP_sha512()),
         "Unexpected jwt signing method=HS512"},
        {"RS256", "Bearer " + Token(R"({"alg":"RS256"})", claims), "Unexpected jwt signing method=RS256"},
        {"none, unsigned", "Bearer " + B64URL(R"({"alg":"none"})") + "." + B64URL(claims) + ".",
         "Unexpected jwt signing method=none"},
        {"HS256 without typ", "Bearer " + Token(R"({"alg":"HS256"})", claims), ""},
    });
}

TEST(Jwt, ChecksTimeClaimsInWholeSeconds) {
    auto with = [](const std::string& members) {
        return "Bearer " + Token(kHS256, Claims(R"("name":"ann",)" + members));
    };
    const std::string ahead = R"("exp":)" + At(kNow + 60) + ",";
    RunCases({
        {"exp one second ahead", with(R"("exp":)" + At(kNow + 1)), ""},
        {"exp now", with(R"("exp":)" + At(kNow)), "Token is expired"},
        {"exp past", with(R"("exp":)" + At(kNow - 1)), "Token is expired"},
        {"exp zero", with(R"("exp":0)"), "Token is expired"},
        {"exp fraction within this second", with(R"("exp":)" + At(kNow) + ".9"), "Token is expired"},
        {"exp fraction of the next second", with(R"("exp":)" + At(kNow + 1) + ".2"), ""},
        {"exp as exponent", with(R"("exp":1.7e10)"), ""},
        {"exp beyond 64 bits", with(R"("exp":18446744073709551615)"), ""},
        {"exp a string", with(R"("exp":")" + At(kNow + 60) + R"(")"), "Token is expired"},
        {"exp null", with(R"("exp":null)"), "Token is expired"},
        {"iat now", with(ahead + R"("iat":)" + At(kNow)), ""},
        {"iat ahead", with(ahead + R"("iat":)" + At(kNow + 1)), "Token used before issued"},
        {"iat a bool", with(ahead + R"("iat":true)"), "Token used before issued"},
        {"nbf now", with(ahead + R"("nbf":)" + At(kNow)), ""},
        {"nbf ahead", with(ahead + R"("nbf":)" + At(kNow + 1)), "Token is not valid yet"},
        {"nbf an object", with(ahead + R"("nbf":{})"), "Token is not valid yet"},
    });
}

// A good signature is not enough: a token without an expiry would be good for ever, and the
// request functions read the user's name from it.
TEST(Jwt, AGoodTokenCarriesAnExpiryAndAName) {
    auto with = [](const std::string& members) { return "Bearer " + Token(kHS256, Claims(members)); };
    const std::string exp = R"("exp":)" + At(kNow + 60);
    RunCases({
        {"no claims", with(""), "token has no expiry"},
        {"name only", with(R"("name":"ann")"), "token has no expiry"},
        {"iat and nbf but no exp", with(R"("name":"ann","iat":)" + At(kNow) + R"(,"nbf":)" + At(kNow)),
         "token has no expiry"},
        {"exp only", with(exp), "token names no user"},
        {"name a number", with(exp + R"(,"name":7)"), "token names no user"},
        {"name null", with(exp + R"(,"name":null)"), "token names no user"},
        {"both", with(exp + R"(,"name":"")"), ""},
        // Without either and with a wrong key, the signature speaks first.
        {"no exp, wrong key", "Bearer " + Token(kHS256, Claims(R"("name":"ann")"), "other"), "signature is invalid"},
    });
}

TEST(Jwt, ChecksTheSignatureLastAndTheLastFailureNamesTheAnswer) {
    const std::string expired = R"("exp":)" + At(kNow - 5);
    const std::string early = R"("iat":)" + At(kNow + 5);
    const std::string notYet = R"("nbf":)" + At(kNow + 5);
    const std::string input = B64URL(kHS256) + "." + B64URL(Claims(expired));
    std::string flipped = kGood;
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
    auto signedWith = [](const std::string& members, const std::string& key) {
        return "Bearer " + Token(kHS256, Claims(members), key);
    };
    RunCases({
        {"wrong key", signedWith(R"("name":"ann")", "other"), "signature is invalid"},
        {"changed signature", "Bearer " + flipped, "signature is invalid"},
        {"no signature", "Bearer " + kGood.substr(0, kGood.rfind('.') + 1), "signature is invalid"},
        {"signature not base64", "Bearer " + input + ".!!!", "illegal base64 data at input byte 0"},
        {"claims changed after signing",
         "Bearer " + B64URL(kHS256) + "." + B64URL(Claims(R"("exp":)" + At(kNow + 60) + R"(,"name":"bob")")) +
             kGood.substr(kGood.rfind('.')),
         "signature is invalid"},
        {"expired and wrong key", signedWith(expired, "other"), "signature is invalid"},
        {"expired and signature undecodable", "Bearer " + input + ".!!!", "illegal base64 data at input byte 0"},
        {"expired and issued later", signedWith(expired + "," + early, kSecret), "Token used before issued"},
        {"expired and not valid yet", signedWith(expired + "," + notYet, kSecret), "Token is not valid yet"},
        {"issued later and not valid yet", signedWith(early + "," + notYet, kSecret), "Token is not valid yet"},
        {"all three and wrong key", signedWith(expired + "," + early + "," + notYet, "x"), "signature is invalid"},
    });
}

// One thread verifying with different keys in turn: each call's own key decides.
TEST(Jwt, EachCallChecksWithItsOwnKey) {
    const std::string claims = Claims(R"("name":"ann","exp":)" + At(kNow + 60));
    const std::string keys[] = {kSecret, "other", "", kSecret, ""};
    for (const auto& key : keys) {
        for (const auto& signer : keys) {
            auto r = server::jwt::Verify("Bearer " + Token(kHS256, claims, signer), key, kNow);
            if (signer == key) {
                EXPECT_TRUE(r.has_value()) << "key '" << key << "': " << r.error().message;
            } else {
                ASSERT_FALSE(r.has_value()) << "key '" << key << "', signed with '" << signer << "'";
                EXPECT_EQ(r.error().message, "signature is invalid");
            }
        }
    }
}

// A token sent again and again, as clients do: each call still checks the time claims against its
// own now, and a refused token stays refused.
TEST(Jwt, ARepeatedTokenIsCheckedAgainEveryTime) {
    const std::string token =
        Token(kHS256, Claims(R"("exp":)" + At(kNow + 60) + R"(,"nbf":)" + At(kNow - 60) + R"(,"name":"ann")"));
    const std::string wrongKey = Token(kHS256, Claims(R"("name":"ann")"), "other");
    struct Step {
        std::string token;
        std::int64_t now;
        std::string want;
    };
    const Step steps[] = {
        {token, kNow, ""},
        {token, kNow, ""},
        {token, kNow + 60, "Token is expired"},
        {token, kNow - 61, "Token is not valid yet"},
        {token, kNow + 59, ""},
        {wrongKey, kNow, "signature is invalid"},
        {wrongKey, kNow, "signature is invalid"},
    };
    for (const auto& step : steps) {
        auto r = server::jwt::Verify("Bearer " + step.token, kSecret, step.now);
        if (step.want.empty()) {
            ASSERT_TRUE(r.has_value()) << step.now << ": " << r.error().message;
            EXPECT_EQ(r->at("exp").as_int64(), kNow + 60);
        } else {
            ASSERT_FALSE(r.has_value()) << step.now;
            EXPECT_EQ(r.error().message, step.want);
        }
    }
}

TEST(Jwt, ToleratesPaddedParts) {
    const std::string header = B64URL(kHS256);  // 27 bytes: 36 characters, no padding needed
    const std::string claims = Claims(R"("name":"ann","exp":)" + At(kNow + 60));  // 31 bytes: two "=" when padded
    const std::string input = header + "." + B64URL(claims);
    const std::string sig = B64URL(Mac(EVP_sha256(), kSecret, input));  // 32 bytes: one "="
    ASSERT_EQ(B64URL(claims).size() % 4, 2u);
    // The signature covers the parts as written, so padding the claims needs a new signature.
    const std::string paddedInput = header + "." + B64URL(claims) + "==";
    const std::string paddedSig = B64URL(Mac(EVP_sha256(), kSecret, paddedInput)) + "=";
    RunCases({
        {"padded signature", "Bearer " + input + "." + sig + "=", ""},
        {"padded claims and signature", "Bearer " + paddedInput + "." + paddedSig, ""},
        {"too much padding", "Bearer " + input + "." + sig + "==", "illegal base64 data at input byte 44"},
    });
}

}  // namespace
