#include "internal/server/jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <boost/json/stream_parser.hpp>

#include <array>
#include <cmath>
#include <string>

#include "internal/core/base64.h"
#include "internal/helpers/text.h"
#include "internal/server/http.h"

namespace quorvalent::server::jwt {

namespace {

std::unexpected<Error> Failure(std::string text) { return Fail(Error::Plain(std::move(text))); }

// URL-safe base64 as tokens carry it: normally without padding, but a padded part is accepted.
Result<std::string> DecodeSegment(std::string_view seg) {
    if (seg.size() % 4 == 0) return base64::Decode(seg, base64::kURL);
    std::string padded(seg);
    padded.append(4 - seg.size() % 4, '=');
    return base64::Decode(padded, base64::kURL);
}

std::string DescribeChar(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("'\\x") + kHex[c >> 4] + kHex[c & 0xF] + "'";
}

const char* KindName(boost::json::kind k) {
    switch (k) {
        case boost::json::kind::array:
            return "array";
        case boost::json::kind::string:
            return "string";
        case boost::json::kind::bool_:
            return "boolean";
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::object:
            return "object";
        default:
            return "number";
    }
}

// One JSON object, nothing before or after it.
Result<boost::json::object> ParseObject(std::string_view text) {
    boost::json::stream_parser p;
    boost::system::error_code ec;
    const std::size_t used = p.write(text.data(), text.size(), ec);
    if (!ec) p.finish(ec);
    if (ec) {
        if (ec == boost::json::error::incomplete) return Failure("unexpected end of JSON input");
        if (ec == boost::json::error::extra_data && used < text.size())
            return Failure("invalid character " + DescribeChar(text[used]) + " after top-level value");
        if (ec == boost::json::error::syntax && used < text.size())
            return Failure("invalid character " + DescribeChar(text[used]) + " in JSON at offset " +
                           std::to_string(used));
        return Failure("invalid JSON: " + ec.message());
    }
    boost::json::value v = p.release();
    if (!v.is_object()) return Failure(std::string("cannot read a JSON ") + KindName(v.kind()) + " as an object");
    return std::move(v.get_object());
}

bool IsKnownMethod(std::string_view alg) {
    static constexpr std::string_view kMethods[] = {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
                                                    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};
    for (auto m : kMethods)
        if (m == alg) return true;
    return false;
}

// Whole seconds of a time claim, compared with now. `later` answers whether the claim lies
// after now; a claim that is not a number gives `std::nullopt`.
std::optional<bool> IsLaterThan(const boost::json::value& v, std::int64_t now) {
    switch (v.kind()) {
        case boost::json::kind::int64:
            return v.get_int64() > now;
        case boost::json::kind::uint64:
            return now < 0 || v.get_uint64() > static_cast<std::uint64_t>(now);
        case boost::json::kind::double_:
            return std::floor(v.get_double()) > static_cast<double>(now);
        default:
            return std::nullopt;
    }
}

// HMAC-SHA256 with the key set up once per thread. OpenSSL's one-shot HMAC looks the algorithm
// up and derives the key pads on every call, which cost more than all the rest of the token check.
class KeyedHmac {
public:
    ~KeyedHmac() {
        EVP_MAC_CTX_free(ctx_);
        EVP_MAC_free(mac_);
        OPENSSL_cleanse(key_.data(), key_.size());
    }

    bool Sign(std::string_view key, std::string_view data, unsigned char* out, std::size_t& outLen) {
        if (!mac_ && !(mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr))) return false;
        if (ctx_ && key == key_) {
            if (!EVP_MAC_init(ctx_, nullptr, 0, nullptr)) return false;  // the same key again
        } else {
            EVP_MAC_CTX_free(ctx_);
            OPENSSL_cleanse(key_.data(), key_.size());
            key_.clear();
            if (!(ctx_ = EVP_MAC_CTX_new(mac_))) return false;
            char digest[] = "SHA256";
            const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                         OSSL_PARAM_construct_end()};
            static const unsigned char kEmpty = 0;
            const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
            if (!EVP_MAC_init(ctx_, k, key.size(), params)) {
                EVP_MAC_CTX_free(ctx_);
                ctx_ = nullptr;
                return false;
            }
            key_.assign(key);
        }
        return EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size()) &&
               EVP_MAC_final(ctx_, out, &outLen, EVP_MAX_MD_SIZE);
    }

private:
    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* ctx_ = nullptr;
    std::string key_;
};

bool SignatureMatches(std::string_view signingInput, std::string_view signature, std::string_view secret) {
    thread_local KeyedHmac hmac;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    std::size_t macLen = 0;
    if (!hmac.Sign(secret, signingInput, mac.data(), macLen)) return false;
    return signature.size() == macLen && CRYPTO_memcmp(signature.data(), mac.data(), macLen) == 0;
}

// The registered time claims against now; every check runs and the last one that fails names
// the answer.
std::optional<Error> CheckTimes(const boost::json::object& claims, std::int64_t nowSeconds) {
    std::optional<Error> failed;
    if (const auto* exp = claims.if_contains("exp")) {
        if (IsLaterThan(*exp, nowSeconds) != std::optional<bool>(true)) failed = Error::Plain("Token is expired");
    }
    if (const auto* iat = claims.if_contains("iat")) {
        if (IsLaterThan(*iat, nowSeconds) != std::optional<bool>(false))
            failed = Error::Plain("Token used before issued");
    }
    if (const auto* nbf = claims.if_contains("nbf")) {
        if (IsLaterThan(*nbf, nowSeconds) != std::optional<bool>(false))
            failed = Error::Plain("Token is not valid yet");
    }
    return failed;
}

// The last token that passed every check on this thread, with its key and claims. A client sends
// the same token with each request; its signature and its parts need checking only once, while
// the time claims are checked again on every call.
struct LastGoodToken {
    std::string key;
    std::string token;
    boost::json::object claims;

    bool Matches(std::string_view k, std::string_view t) const {
        // Constant time: the stored token is someone's valid one.
        return !token.empty() && t.size() == token.size() && k.size() == key.size() &&
               CRYPTO_memcmp(t.data(), token.data(), t.size()) == 0 &&
               CRYPTO_memcmp(k.data(), key.data(), k.size()) == 0;
    }
};

}  // namespace

Result<boost::json::object> Verify(std::optional<std::string_view> authorization, std::string_view secret,
                                   std::int64_t nowSeconds) {
    constexpr std::string_view kScheme = "Bearer";
    if (!authorization || authorization->size() <= kScheme.size() + 1 ||
        !helpers::IEquals(authorization->substr(0, kScheme.size()), kScheme))
        return Failure("Missing or malformed JWT");
    return VerifyToken(helpers::TrimSpace(authorization->substr(kScheme.size())), secret, nowSeconds);
}

Result<boost::json::object> VerifyToken(std::string_view token, std::string_view secret, std::int64_t nowSeconds) {
    thread_local LastGoodToken lastGood;
    if (lastGood.Matches(secret, token)) {
        if (auto failed = CheckTimes(lastGood.claims, nowSeconds)) return Fail(std::move(*failed));
        return lastGood.claims;
    }
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return Failure("token contains an invalid number of segments");
    const std::string_view headerPart = token.substr(0, dot1);
    const std::string_view claimsPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string_view signaturePart = token.substr(dot2 + 1);

    auto headerText = DecodeSegment(headerPart);
    if (!headerText) {
        if (helpers::IStartsWith(token, "bearer ")) return Failure("tokenstring should not contain 'bearer '");
        return Fail(std::move(headerText.error()));
    }
    auto header = ParseObject(*headerText);
    if (!header) return Fail(std::move(header.error()));
    auto claimsText = DecodeSegment(claimsPart);
    if (!claimsText) return Fail(std::move(claimsText.error()));
    auto claims = ParseObject(*claimsText);
    if (!claims) return Fail(std::move(claims.error()));

    const auto* alg = header->if_contains("alg");
    if (!alg || !alg->is_string()) return Failure("signing method (alg) is unspecified.");
    const std::string_view algName = alg->get_string();
    if (!IsKnownMethod(algName)) return Failure("signing method (alg) is unavailable.");
    if (algName != "HS256") return Failure("Unexpected jwt signing method=" + std::string(algName));

    // Every check below runs; the last one that fails names the answer.
    std::optional<Error> failed = CheckTimes(*claims, nowSeconds);
    auto signature = DecodeSegment(signaturePart);
    if (!signature) {
        failed = std::move(signature.error());
    } else if (!SignatureMatches(token.substr(0, dot2), *signature, secret)) {
        failed = Error::Plain("signature is invalid");
    }
    if (failed) return Fail(std::move(*failed));
    // Only now, for a token that we signed: one without an expiry would be good for ever, and
    // every request function reads the user's name from it.
    if (const auto* exp = claims->if_contains("exp"); !exp || !exp->is_number()) return Failure("token has no expiry");
    if (const auto* name = claims->if_contains("name"); !name || !name->is_string())
        return Failure("token names no user");
    lastGood.key.assign(secret);
    lastGood.token.assign(token);
    lastGood.claims = *claims;
    return std::move(*claims);
}

}  // namespace quorvalent::server::jwt
