#include "internal/server/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <boost/json/stream_parser.hpp>
#include <cmath>
#include <string>

#include "internal/core/base64.h"
#include "internal/server/http.h"

namespace quorvalent::server::jwt {

namespace {

std::unexpected<Error> Failure(std::string text) { return Fail(Error::Plain(std::move(text))); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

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
        case boost::json::kind::array: return "array";
        case boost::json::kind::string: return "string";
        case boost::json::kind::bool_: return "boolean";
        case boost::json::kind::null: return "null";
        case boost::json::kind::object: return "object";
        default: return "number";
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
    if (!v.is_object())
        return Failure(std::string("cannot read a JSON ") + KindName(v.kind()) + " as an object");
    return std::move(v.get_object());
}

bool IsKnownMethod(std::string_view alg) {
    static constexpr std::string_view kMethods[] = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                                    "RS512", "ES256", "ES384", "ES512", "PS256",
                                                    "PS384", "PS512", "EdDSA", "none"};
    for (auto m : kMethods)
        if (m == alg) return true;
    return false;
}

// Whole seconds of a time claim, compared with now. `later` answers whether the claim lies
// after now; a claim that is not a number gives `std::nullopt`.
std::optional<bool> IsLaterThan(const boost::json::value& v, std::int64_t now) {
    switch (v.kind()) {
        case boost::json::kind::int64: return v.get_int64() > now;
        case boost::json::kind::uint64: return now < 0 || v.get_uint64() > static_cast<std::uint64_t>(now);
        case boost::json::kind::double_: return std::floor(v.get_double()) > static_cast<double>(now);
        default: return std::nullopt;
    }
}

bool SignatureMatches(std::string_view signingInput, std::string_view signature, std::string_view secret) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLen = 0;
    static const unsigned char kEmpty = 0;
    const void* key = secret.empty() ? static_cast<const void*>(&kEmpty) : secret.data();
    if (!HMAC(EVP_sha256(), key, static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac.data(), &macLen))
        return false;
    return signature.size() == macLen && CRYPTO_memcmp(signature.data(), mac.data(), macLen) == 0;
}

}  // namespace

Result<boost::json::object> Verify(std::optional<std::string_view> authorization, std::string_view secret,
                                   std::int64_t nowSeconds) {
    constexpr std::string_view kScheme = "Bearer";
    if (!authorization || authorization->size() <= kScheme.size() + 1 ||
        !IEquals(authorization->substr(0, kScheme.size()), kScheme))
        return Failure("Missing or malformed JWT");
    return VerifyToken(Trim(authorization->substr(kScheme.size())), secret, nowSeconds);
}

Result<boost::json::object> VerifyToken(std::string_view token, std::string_view secret, std::int64_t nowSeconds) {
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return Failure("token contains an invalid number of segments");
    const std::string_view headerPart = token.substr(0, dot1);
    const std::string_view claimsPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string_view signaturePart = token.substr(dot2 + 1);

    auto headerText = DecodeSegment(headerPart);
    if (!headerText) {
        if (IStartsWith(token, "bearer ")) return Failure("tokenstring should not contain 'bearer '");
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
    std::optional<Error> failed;
    if (const auto* exp = claims->if_contains("exp")) {
        if (IsLaterThan(*exp, nowSeconds) != std::optional<bool>(true)) failed = Error::Plain("Token is expired");
    }
    if (const auto* iat = claims->if_contains("iat")) {
        if (IsLaterThan(*iat, nowSeconds) != std::optional<bool>(false))
            failed = Error::Plain("Token used before issued");
    }
    if (const auto* nbf = claims->if_contains("nbf")) {
        if (IsLaterThan(*nbf, nowSeconds) != std::optional<bool>(false))
            failed = Error::Plain("Token is not valid yet");
    }
    auto signature = DecodeSegment(signaturePart);
    if (!signature) {
        failed = std::move(signature.error());
    } else if (!SignatureMatches(token.substr(0, dot2), *signature, secret)) {
        failed = Error::Plain("signature is invalid");
    }
    if (failed) return Fail(std::move(*failed));
    return std::move(*claims);
}

}  // namespace quorvalent::server::jwt
