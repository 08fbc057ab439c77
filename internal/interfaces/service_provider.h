#pragma once
// The one object through which request functions reach the configuration, the services and
// the repositories. Filled once at start, read-only afterwards.

namespace quorvalent::interfaces {

class Env;
class Auth;
class Mailer;

class ServiceProvider {
public:
    virtual ~ServiceProvider() = default;
    virtual const Env& GetEnvService() const = 0;
    virtual Auth& GetAuthService() const = 0;
    virtual Mailer& GetMailerService() const = 0;
};

}  // namespace quorvalent::interfaces
