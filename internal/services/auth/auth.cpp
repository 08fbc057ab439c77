#include "internal/services/auth/auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "internal/core/base64.h"
#include "internal/core/json.h"
#include "internal/interfaces/env.h"
#include "internal/models/models.h"
#include "internal/services/auth/cpu_pool.h"

namespace quorvalent::services::auth {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashLength = 60;     // "$2a$10$" + 22 salt + 31 hash characters
constexpr std::size_t kSettingLength = 29;  // up to and including the salt
// {"alg":"HS256","typ":"JWT"}, encoded once.
constexpr std::string_view kTokenHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

bool IsBcryptChar(char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$", then 53 characters of
// bcrypt's alphabet. "$2x$" (the variant that reproduces an old sign-extension fault) is
// refused: it is a different function.
bool IsWellFormedHash(std::string_view h) {
    if (h.size() != kHashLength || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
    if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
    if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
    const int cost = (h[4] - '0') * 10 + (h[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (std::size_t i = 7; i < h.size(); ++i)
        if (!IsBcryptChar(h[i])) return false;
    return true;
}

// The password as bcrypt sees it: cut to 72 bytes, as a C string. A NUL byte in that range
// would silently end the password early, so it is refused instead.
std::optional<std::string> BcryptKey(std::string_view password) {
    password = password.substr(0, std::min(password.size(), kMaxPasswordBytes));
    if (password.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(password);
}

// bcrypt with the given setting ("$2b$NN$" and 22 salt characters). libxcrypt's own "$2a$"
// mode alters the result for some passwords with 8-bit bytes, unlike other bcrypt
// implementations; "$2b$" is the plain algorithm, which is what "$2a$" hashes elsewhere hold.
std::optional<std::string> Bcrypt(const std::string& key, const std::string& setting) {
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(key.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    std::optional<std::string> result;
    if (out && std::strlen(out) == kHashLength && std::string_view(out).starts_with(setting)) result.emplace(out);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return result;
}

Status ReadRandom(unsigned char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail(Error::Plain(std::string("reading random bytes: ") + std::strerror(errno)));
        }
        got += static_cast<std::size_t>(r);
    }
    return {};
}

Result<std::string> HmacSha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLen = 0;
    static const unsigned char kEmpty = 0;
    const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
    if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac.data(), &macLen))
        return Fail(Error::Plain("signing the token failed"));
    return std::string(reinterpret_cast<const char*>(mac.data()), macLen);
}

class AuthService final : public interfaces::Auth {
public:
    explicit AuthService(const interfaces::Env& env) : env_(env) {}

    boost::asio::awaitable<Result<std::string>> GeneratePasswordHash(std::string password) const override {
        std::optional<Result<std::string>> result;
        co_await RunOnCpuPool([&password, &result] { result = HashPassword(password); });
        co_return std::move(*result);
    }

    boost::asio::awaitable<bool> IsCorrectPassword(std::string password, std::string hash) const override {
        // A malformed hash costs nothing to refuse; no need to leave the I/O thread for it.
        if (!IsWellFormedHash(hash)) co_return false;
        bool ok = false;
        co_await RunOnCpuPool([&password, &hash, &ok] { ok = CheckPassword(password, hash); });
        co_return ok;
    }

    Result<std::string> GenerateToken(const models::User& user) const override {
        using namespace std::chrono;
        const std::int64_t now = floor<seconds>(system_clock::now()).time_since_epoch().count();
        std::int64_t exp = 0;
        if (__builtin_add_overflow(now, env_.GetJWTLifetime(), &exp))
            return Fail(Error::Plain("JWT_LIFETIME is out of range"));

        // The account by its id ("sub", a text as JWT has it) and its credential version ("ver"):
        // a name can pass to another account, and both go stale with a new name or password.
        // "name" stays for the clients that greet the user with it.
        std::string claims = "{\"exp\":";
        json::AppendInt(claims, exp);
        claims += ",\"name\":";
        json::AppendString(claims, user.Username);
        claims += ",\"sub\":\"";
        json::AppendInt(claims, user.ID);
        claims += "\",\"ver\":";
        json::AppendInt(claims, user.CredentialVersion);
        claims += '}';

        std::string token(kTokenHeader);
        token += '.';
        token += base64::Encode(claims, base64::kRawURL);
        auto mac = HmacSha256(env_.GetJWTSecretKey(), token);
        if (!mac) return Fail(std::move(mac.error()));
        token += '.';
        token += base64::Encode(*mac, base64::kRawURL);
        return token;
    }

private:
    const interfaces::Env& env_;
};

}  // namespace

std::unique_ptr<interfaces::Auth> Init(const interfaces::Env& env) { return std::make_unique<AuthService>(env); }

Result<std::string> HashPassword(std::string_view password) {
    auto key = BcryptKey(password);
    if (!key) return Fail(Error::Plain("password must not contain a NUL byte"));
    std::array<unsigned char, kSaltBytes> salt{};
    if (auto st = ReadRandom(salt.data(), salt.size()); !st) return Fail(std::move(st.error()));
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    if (!crypt_gensalt_rn("$2b$", kBcryptCost, reinterpret_cast<const char*>(salt.data()), salt.size(), setting.data(),
                          setting.size()))
        return Fail(Error::Plain(std::string("making a bcrypt salt: ") + std::strerror(errno)));
    auto hash = Bcrypt(*key, setting.data());
    if (!hash) return Fail(Error::Plain("bcrypt failed"));
    (*hash)[2] = 'a';  // same function; see Bcrypt
    return std::move(*hash);
}

bool CheckPassword(std::string_view password, std::string_view hash) {
    if (!IsWellFormedHash(hash)) return false;
    auto key = BcryptKey(password);
    if (!key) return false;
    std::string setting = "$2b$";
    setting += hash.substr(4, kSettingLength - 4);
    auto computed = Bcrypt(*key, setting);
    if (!computed) return false;
    // The salt is not compared: libxcrypt writes its last character in canonical form, while
    // the hash part alone decides.
    return CRYPTO_memcmp(computed->data() + kSettingLength, hash.data() + kSettingLength,
                         kHashLength - kSettingLength) == 0;
}

}  // namespace quorvalent::services::auth
