/*
 * Turns .env text or ready key/value pairs into one settings object behind interfaces::Env. Init
 * reads the file whole, parses it, folds the keys to lower case in a map, lets the process
 * environment replace values and hands the map to Decode. FromValues joins that path at the
 * folding step and leaves the environment out. Decode walks a table that ties key names to
 * members, so it relies on its callers having folded the keys. Failures travel back through
 * Result, and the first failing step ends the load.
 */
#include "internal/services/env/env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "internal/helpers/text.h"
#include "internal/services/env/intlit.h"

namespace quorvalent::services::env {

namespace {

// The members are public so that kFields can address them through pointers to members. The string
// getters return references into this object, so those references must not outlive it.
class Config final : public interfaces::Env {
public:
    std::string AppPort;
    std::string DBHost;
    std::string DBPort;
    std::string DBName;
    std::string DBUser;
    std::string DBPassword;
    // The numbers start at 0 because Decode skips absent and empty integer keys and leaves the
    // initial value in place.
    std::int64_t DBMaxOpenConns = 0;
    std::int64_t DBMaxIdleConns = 0;
    std::int64_t DBMaxConnLifetime = 0;
    std::int64_t DBMaxIdleConnLifetime = 0;
    std::string CORSAllowOrigins;
    std::string CORSAllowMethods;
    std::string JWTSecretKey;
    std::int64_t JWTLifeTime = 0;
    std::string BasicAuthUser;
    std::string BasicAuthPassword;
    std::string SMTPHost;
    std::string SMTPPort;
    std::string SMTPUser;
    std::string SMTPPassword;
    std::string ErrorsEmail;
    std::string AccessLog;
    // The initial value doubles as the fallback, since Decode leaves it alone when the key is
    // missing or empty.
    std::string PublicDir = kDefaultPublicDir;
    std::string TrustedProxies;
    std::string RemindersEmail;
    std::int64_t RemindersCheckInterval = 0;
    std::string RemindersTimezone;
    std::string PublicURL;
    std::string AppHost;

    const std::string& GetAppPort() const override { return AppPort; }
    const std::string& GetDBHost() const override { return DBHost; }
    const std::string& GetDBPort() const override { return DBPort; }
    const std::string& GetDBName() const override { return DBName; }
    const std::string& GetDBUser() const override { return DBUser; }
    const std::string& GetDBPassword() const override { return DBPassword; }
    std::int64_t GetDBMaxOpenConns() const override { return DBMaxOpenConns; }
    std::int64_t GetDBMaxIdleConns() const override { return DBMaxIdleConns; }
    std::int64_t GetDBMaxConnLifetime() const override { return DBMaxConnLifetime; }
    std::int64_t GetDBMaxIdleConnLifetime() const override { return DBMaxIdleConnLifetime; }
    const std::string& GetCORSAllowOrigins() const override { return CORSAllowOrigins; }
    const std::string& GetCORSAllowMethods() const override { return CORSAllowMethods; }
    const std::string& GetJWTSecretKey() const override { return JWTSecretKey; }
    std::int64_t GetJWTLifetime() const override { return JWTLifeTime; }
    const std::string& GetBasicAuthUser() const override { return BasicAuthUser; }
    const std::string& GetBasicAuthPassword() const override { return BasicAuthPassword; }
    const std::string& GetSMTPHost() const override { return SMTPHost; }
    const std::string& GetSMTPPort() const override { return SMTPPort; }
    const std::string& GetSMTPUser() const override { return SMTPUser; }
    const std::string& GetSMTPPassword() const override { return SMTPPassword; }
    const std::string& GetErrorsEmail() const override { return ErrorsEmail; }
    const std::string& GetAccessLog() const override { return AccessLog; }
    const std::string& GetPublicDir() const override { return PublicDir; }
    const std::string& GetTrustedProxies() const override { return TrustedProxies; }
    const std::string& GetRemindersEmail() const override { return RemindersEmail; }
    std::int64_t GetRemindersCheckInterval() const override { return RemindersCheckInterval; }
    const std::string& GetRemindersTimezone() const override { return RemindersTimezone; }
    const std::string& GetPublicURL() const override { return PublicURL; }
    const std::string& GetAppHost() const override { return AppHost; }
};

// One configuration key and the field it fills: exactly one of the two members is set.
struct Field {
    // Kept in capitals for the error messages; Decode folds it for the lookup.
    const char* key;
    std::string Config::*text;
    std::int64_t Config::*number;
};

// A new setting needs a row here besides its member and getter; without the row Decode would
// ignore the key and the member would keep its initial value.
const Field kFields[] = {
    {"APP_PORT", &Config::AppPort, nullptr},
    {"DB_HOST", &Config::DBHost, nullptr},
    {"DB_PORT", &Config::DBPort, nullptr},
    {"DB_NAME", &Config::DBName, nullptr},
    {"DB_USER", &Config::DBUser, nullptr},
    {"DB_PASSWORD", &Config::DBPassword, nullptr},
    {"DB_MAX_OPEN_CONNS", nullptr, &Config::DBMaxOpenConns},
    {"DB_MAX_IDLE_CONNS", nullptr, &Config::DBMaxIdleConns},
    {"DB_MAX_CONN_LIFETIME", nullptr, &Config::DBMaxConnLifetime},
    {"DB_MAX_IDLE_CONN_LIFETIME", nullptr, &Config::DBMaxIdleConnLifetime},
    {"CORS_ALLOW_ORIGING", &Config::CORSAllowOrigins, nullptr},
    {"CORS_ALLOW_METHODS", &Config::CORSAllowMethods, nullptr},
    {"JWT_SECRET_KEY", &Config::JWTSecretKey, nullptr},
    {"JWT_LIFETIME", nullptr, &Config::JWTLifeTime},
    {"BASIC_AUTH_USER", &Config::BasicAuthUser, nullptr},
    {"BASIC_AUTH_PASSWORD", &Config::BasicAuthPassword, nullptr},
    {"SMTP_HOST", &Config::SMTPHost, nullptr},
    {"SMTP_PORT", &Config::SMTPPort, nullptr},
    {"SMTP_USER", &Config::SMTPUser, nullptr},
    {"SMTP_PASSWORD", &Config::SMTPPassword, nullptr},
    {"ERRORS_EMAIL", &Config::ErrorsEmail, nullptr},
    {"ACCESS_LOG", &Config::AccessLog, nullptr},
    {"PUBLIC_DIR", &Config::PublicDir, nullptr},
    {"TRUSTED_PROXIES", &Config::TrustedProxies, nullptr},
    {"REMINDERS_EMAIL", &Config::RemindersEmail, nullptr},
    {"REMINDERS_CHECK_INTERVAL", nullptr, &Config::RemindersCheckInterval},
    {"REMINDERS_TIMEZONE", &Config::RemindersTimezone, nullptr},
    {"PUBLIC_URL", &Config::PublicURL, nullptr},
    {"APP_HOST", &Config::AppHost, nullptr},
};

// The system's reason in the usual lower-case form ("no such file or directory").
std::string Reason(int err) {
    std::string msg = std::error_code(err, std::generic_category()).message();
    // "Permission denied" becomes "permission denied"; the second letter is checked so that a
    // message opening with two capitals, such as an abbreviation, stays as it is.
    if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' && (msg.size() < 2 || !(msg[1] >= 'A' && msg[1] <= 'Z'))) {
        msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
    }
    return msg;
}

Result<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(Error::Plain("open " + path + ": " + Reason(errno)));
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal came before any byte was read, so the same read is tried again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return Fail(Error::Plain("read " + path + ": " + Reason(err)));
        }
        // Zero bytes mean the end of the file; an empty file thus gives an empty string, not an
        // error.
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Fills the record from settings keyed in lower case.
Result<std::unique_ptr<interfaces::Env>> Decode(const std::map<std::string, std::string>& values) {
    auto out = std::make_unique<Config>();
    std::vector<std::string> errors;
    for (const Field& f : kFields) {
        const auto it = values.find(helpers::ToLower(f.key));
        if (it == values.end()) continue;
        if (f.text != nullptr) {
            if (f.text == &Config::PublicDir && it->second.empty()) continue;  // keeps the default
            (*out).*f.text = it->second;
            continue;
        }
        if (it->second.empty()) continue;  // an empty integer is 0
        // "0x1F" gives 31, while "60s" is refused. A bad number is only noted here, so that one
        // failure lists all the bad integer keys together.
        auto n = ParseIntLiteral(it->second);
        if (!n) {
            errors.push_back("* cannot parse '" + std::string(f.key) + "' as int: " + n.error());
            continue;
        }
        (*out).*f.number = *n;
    }
    if (!errors.empty()) {
        // The lines share their opening words, so sorting orders them by key: DB_MAX_IDLE_CONNS
        // comes before DB_MAX_OPEN_CONNS, though the table has them the other way round.
        std::sort(errors.begin(), errors.end());
        std::string msg = std::to_string(errors.size()) + " error(s) decoding:\n\n";
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i > 0) msg += '\n';
            msg += errors[i];
        }
        return Fail(Error::Plain(std::move(msg)));
    }
    return std::unique_ptr<interfaces::Env>(std::move(out));
}

}  // namespace

Result<std::unique_ptr<interfaces::Env>> Init(const std::string& configPath) {
    const std::string path = configPath.empty() ? std::string(kDefaultConfigPath) : configPath;
    auto text = ReadWholeFile(path);
    if (!text) return std::unexpected(text.error());

    // Expansion of $NAME happens here, before the overrides below, and the two treat an empty
    // variable differently: with DB_HOST set to "" in the environment, $DB_HOST in another line
    // expands to nothing, while the DB_HOST key itself keeps its file value.
    auto settings = ParseDotenv(*text, ProcessEnvironment);
    if (!settings) return Fail(Error::Plain("While parsing config: " + settings.error().message));

    // In file order, so that of two spellings of one key the later line wins.
    std::map<std::string, std::string> values;
    for (auto& s : *settings) values[helpers::ToLower(s.key)] = std::move(s.value);

    // The variable's text is taken as it stands: a $NAME inside it is not expanded, since parsing
    // is over. A file line "db_port=5432" with DB_PORT=6000 in the environment gives "6000".
    for (auto& [key, value] : values) {
        if (auto v = ProcessEnvironment(helpers::ToUpper(key)); v && !v->empty()) value = std::move(*v);
    }
    return Decode(values);
}

Result<std::unique_ptr<interfaces::Env>> FromValues(const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> lowered;
    // The map is walked in sorted order, so of two spellings of one key the one that sorts last
    // wins: "db_host" beats "DB_HOST", as ASCII capitals come before small letters.
    for (const auto& [key, value] : values) lowered[helpers::ToLower(key)] = value;
    return Decode(lowered);
}

}  // namespace quorvalent::services::env
