#pragma once
// A service container for tests of the HTTP layer: the configuration from a map, the real auth
// and photo services, a mailer that records what it was asked to send, and no database. A
// repository getter called on it fails the test loudly, except that the token check finds every
// account (at the first credential version).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/photos.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::testing {

struct SentMail {
    std::string to, subject, body;
};

class RecordingMailer : public interfaces::Mailer {
public:
    boost::asio::awaitable<Status> Send(std::string to, std::string subject, std::string body) override;
    // Records the addresses joined by ", ".
    boost::asio::awaitable<Status> SendToAll(std::vector<std::string> to, std::string subject,
                                             std::string body) override;
    bool IsEnabled() const override { return true; }
    std::vector<SentMail> Sent() const;

private:
    mutable std::mutex mu_;
    std::vector<SentMail> sent_;
};

class StubServiceProvider : public interfaces::ServiceProvider {
public:
    explicit StubServiceProvider(std::map<std::string, std::string> config);
    ~StubServiceProvider() override;

    const interfaces::Env& GetEnvService() const override { return *env_; }
    const interfaces::Auth& GetAuthService() const override { return *auth_; }
    interfaces::Mailer& GetMailerService() const override { return mailer_; }
    const interfaces::Photos& GetPhotoService() const override { return *photos_; }
    const interfaces::PlaceRepository& GetPlaceRepository() const override;
    const interfaces::ThingRepository& GetThingRepository() const override;
    const interfaces::TagRepository& GetTagRepository() const override;
    const interfaces::PlaceThingRepository& GetPlaceThingRepository() const override;
    const interfaces::PlaceImageRepository& GetPlaceImageRepository() const override;
    const interfaces::ThingImageRepository& GetThingImageRepository() const override;
    const interfaces::ThingTagRepository& GetThingTagRepository() const override;
    const interfaces::UserRepository& GetUserRepository() const override;
    const interfaces::ThingNotificationRepository& GetThingNotificationRepository() const override;
    const interfaces::ThingNotificationMailRepository& GetThingNotificationMailRepository() const override;
    const interfaces::FileRepository& GetFileRepository() const override;

    RecordingMailer& Mailer() const { return mailer_; }

private:
    std::unique_ptr<interfaces::Env> env_;
    std::unique_ptr<interfaces::Auth> auth_;
    std::unique_ptr<interfaces::Photos> photos_;
    mutable RecordingMailer mailer_;
};

}  // namespace quorvalent::testing
