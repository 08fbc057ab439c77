#include "support/stub_sp.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/interfaces/auth.h"
#include "internal/interfaces/repositories.h"
#include "internal/services/auth/auth.h"
#include "internal/services/env/env.h"
#include "internal/services/thumbs/thumbs.h"

namespace quorvalent::testing {

boost::asio::awaitable<Status> RecordingMailer::Send(std::string to, std::string subject, std::string body) {
    std::lock_guard lock(mu_);
    sent_.push_back({std::move(to), std::move(subject), std::move(body)});
    co_return Status{};
}

boost::asio::awaitable<Status> RecordingMailer::SendToAll(std::vector<std::string> to, std::string subject,
                                                          std::string body) {
    std::string all;
    for (const auto& t : to) all += (all.empty() ? "" : ", ") + t;
    co_return co_await Send(std::move(all), std::move(subject), std::move(body));
}

std::vector<SentMail> RecordingMailer::Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

StubServiceProvider::StubServiceProvider(std::map<std::string, std::string> config) {
    auto env = services::env::FromValues(config);
    if (!env) throw std::runtime_error(env.error().message);
    env_ = std::move(*env);
    auth_ = services::auth::Init(*env_);
    photos_ = services::thumbs::Init();
}

StubServiceProvider::~StubServiceProvider() = default;

namespace {
[[noreturn]] void NoDatabase(const char* what) {
    ADD_FAILURE() << what << " asked of a container without a database";
    throw std::logic_error("no database in this test");
}
}  // namespace

#define QV_NO_DB(Type, Getter) \
    const interfaces::Type& StubServiceProvider::Getter() const { NoDatabase(#Getter); }
QV_NO_DB(PlaceRepository, GetPlaceRepository)
QV_NO_DB(ThingRepository, GetThingRepository)
QV_NO_DB(TagRepository, GetTagRepository)
QV_NO_DB(PlaceThingRepository, GetPlaceThingRepository)
QV_NO_DB(PlaceImageRepository, GetPlaceImageRepository)
QV_NO_DB(ThingImageRepository, GetThingImageRepository)
QV_NO_DB(ThingTagRepository, GetThingTagRepository)
QV_NO_DB(ThingNotificationRepository, GetThingNotificationRepository)
QV_NO_DB(ThingNotificationMailRepository, GetThingNotificationMailRepository)
QV_NO_DB(FileRepository, GetFileRepository)
#undef QV_NO_DB

namespace {
// Only the token check's read: every account exists, at the first credential version, so that a
// test's token for any user record made in code is good.
class AnyUserRepository final : public interfaces::UserRepository {
public:
    interfaces::Async<models::User> GetByID(std::int64_t id) const override {
        models::User u;
        u.ID = id;
        u.Username = "user" + std::to_string(id);
        co_return u;
    }
    interfaces::Async<models::User> Get(const std::string&) const override { NoDatabase("UserRepository::Get"); }
    interfaces::Async<std::int64_t> Add(const std::string&, const std::string&) const override {
        NoDatabase("UserRepository::Add");
    }
    interfaces::AsyncStatus Update(const models::UpdateUserRequest&) const override {
        NoDatabase("UserRepository::Update");
    }
};
}  // namespace

const interfaces::UserRepository& StubServiceProvider::GetUserRepository() const {
    static const AnyUserRepository users;
    return users;
}

}  // namespace quorvalent::testing
