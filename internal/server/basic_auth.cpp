#include "internal/server/basic_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <utility>

#include "internal/core/base64.h"
#include "internal/core/telemetry.h"

namespace quorvalent::server {

namespace {

// Equal texts give equal digests; comparing fixed-size digests takes the same time whatever the
// texts' lengths or contents, so neither the configured user nor the password leaks by timing.
std::array<unsigned char, 32> Digest(std::string_view s) {
    std::array<unsigned char, 32> out{};
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    auto da = Digest(a);
    auto db = Digest(b);
    return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

// The user and password of an "Authorization: Basic ..." header, when it holds them.
std::optional<std::pair<std::string, std::string>> Credentials(const Request& req) {
    auto header = req.Header("Authorization");
    if (!header || header->size() <= 6 || !helpers::IStartsWith(*header, "basic")) return std::nullopt;
    auto decoded = base64::Decode(header->substr(6), base64::kStd);
    if (!decoded) return std::nullopt;
    auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
}
}  // namespace

bool CheckBasicAuth(const BasicAuthConfig& cfg, const Request& req) {
    if (cfg.user.empty() || cfg.password.empty()) return false;
    auto given = Credentials(req);
    if (!given) return false;
    // Both comparisons always run, so the answer's timing does not tell which one failed.
    const bool userOk = ConstantTimeEquals(given->first, cfg.user);
    const bool passwordOk = ConstantTimeEquals(given->second, cfg.password);
    return userOk & passwordOk;
}

void WriteUnauthorized(const BasicAuthConfig& cfg, Response& res) {
    res.status = 401;
    res.SetHeader("WWW-Authenticate", "basic realm=" + cfg.realm);
    res.SetHeader("Content-Type", "text/plain; charset=utf-8");
    res.body = "Unauthorized";
}

Handler WithBasicAuth(BasicAuthConfig cfg, Handler next) {
    auto guesses = GuessLimit::Make();  // one table for every worker thread
    return [cfg = std::move(cfg), next = std::move(next), guesses](Context& ctx) -> boost::asio::awaitable<Status> {
        // A browser asks without credentials first, to get the challenge.
        if (!ctx.req.Header("Authorization")) {
            WriteUnauthorized(cfg, ctx.res);
            co_return Status{};
        }
        const auto given = Credentials(ctx.req);
        auto attempt = guesses->Try(given ? given->first : std::string(), ClientAddress(ctx.req, cfg.proxies));
        if (!attempt) {
            telemetry::Add(telemetry::Counter::LoginsLimited);
            ctx.res.status = 429;
            ctx.res.SetHeader("Retry-After", std::to_string(attempt.error()));
            ctx.res.SetHeader("Content-Type", "text/plain; charset=utf-8");
            ctx.res.body = "Too Many Requests";
            co_return Status{};
        }
        if (!CheckBasicAuth(cfg, ctx.req)) {
            attempt->Failed();
            telemetry::Add(telemetry::Counter::LoginsRefused);
            WriteUnauthorized(cfg, ctx.res);
            co_return Status{};
        }
        attempt->Succeeded();
        co_return co_await next(ctx);
    };
}

}  // namespace quorvalent::server
