#pragma once
#include <cstdint>
#include <string>

namespace quorvalent::interfaces {

// Read-only configuration, filled once at start.
class Env {
public:
    virtual ~Env() = default;
    virtual const std::string& GetAppPort() const = 0;
    virtual const std::string& GetDBHost() const = 0;
    virtual const std::string& GetDBPort() const = 0;
    virtual const std::string& GetDBName() const = 0;
    virtual const std::string& GetDBUser() const = 0;
    virtual const std::string& GetDBPassword() const = 0;
    virtual std::int64_t GetDBMaxOpenConns() const = 0;
    virtual std::int64_t GetDBMaxIdleConns() const = 0;
    virtual std::int64_t GetDBMaxConnLifetime() const = 0;
    virtual std::int64_t GetDBMaxIdleConnLifetime() const = 0;
    virtual const std::string& GetCORSAllowOrigins() const = 0;
    virtual const std::string& GetCORSAllowMethods() const = 0;
    virtual const std::string& GetJWTSecretKey() const = 0;
    virtual std::int64_t GetJWTLifetime() const = 0;
    virtual const std::string& GetBasicAuthUser() const = 0;
    virtual const std::string& GetBasicAuthPassword() const = 0;
    virtual const std::string& GetSMTPHost() const = 0;
    virtual const std::string& GetSMTPPort() const = 0;
    virtual const std::string& GetSMTPUser() const = 0;
    virtual const std::string& GetSMTPPassword() const = 0;
    virtual const std::string& GetErrorsEmail() const = 0;
    // Optional keys: absent from the file, they are empty.
    virtual const std::string& GetAccessLog() const = 0;  // "", "off", "text" or "json"
    // The public web directory (the web app, and the photos in its `files`); PUBLIC_DIR, or
    // "../../web/public" relative to the working directory when that key is empty or absent.
    virtual const std::string& GetPublicDir() const = 0;
    // Reverse proxies whose X-Forwarded-For names the client (comma-separated addresses or networks).
    virtual const std::string& GetTrustedProxies() const = 0;
    // Reminder mails: the recipients (one address or several separated by commas; empty: no
    // reminder mail), seconds between checks (0: 60), the zone their dates are shown in (empty:
    // UTC) and the address people open, for links (empty: no links).
    virtual const std::string& GetRemindersEmail() const = 0;
    virtual std::int64_t GetRemindersCheckInterval() const = 0;
    virtual const std::string& GetRemindersTimezone() const = 0;
    virtual const std::string& GetPublicURL() const = 0;
    // The address to listen on (an IPv4 or IPv6 address, "::" for every interface of both, or a
    // name); empty: every IPv4 interface.
    virtual const std::string& GetAppHost() const = 0;
};

}  // namespace quorvalent::interfaces
