#include "internal/service_provider/sp.h"

#include "internal/interfaces/auth.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/photos.h"
#include "internal/repositories/file.h"
#include "internal/repositories/place.h"
#include "internal/repositories/place_image.h"
#include "internal/repositories/place_thing.h"
#include "internal/repositories/tag.h"
#include "internal/repositories/thing.h"
#include "internal/repositories/thing_image.h"
#include "internal/repositories/thing_notification.h"
#include "internal/repositories/thing_notification_mail.h"
#include "internal/repositories/thing_tag.h"
#include "internal/repositories/user.h"
#include "internal/services/auth/auth.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "internal/services/mailer/mailer.h"
#include "internal/services/schema/schema.h"
#include "internal/services/thumbs/thumbs.h"

namespace quorvalent::service_provider {

namespace {

class serviceProvider final : public interfaces::ServiceProvider {
public:
    const interfaces::Env& GetEnvService() const override { return *env; }
    const interfaces::Auth& GetAuthService() const override { return *auth; }
    interfaces::Mailer& GetMailerService() const override { return *mailer; }
    const interfaces::Photos& GetPhotoService() const override { return *photos; }
    const interfaces::PlaceRepository& GetPlaceRepository() const override { return *placeRepository; }
    const interfaces::ThingRepository& GetThingRepository() const override { return *thingRepository; }
    const interfaces::TagRepository& GetTagRepository() const override { return *tagRepository; }
    const interfaces::PlaceThingRepository& GetPlaceThingRepository() const override { return *placeThingRepository; }
    const interfaces::PlaceImageRepository& GetPlaceImageRepository() const override { return *placeImageRepository; }
    const interfaces::ThingImageRepository& GetThingImageRepository() const override { return *thingImageRepository; }
    const interfaces::ThingTagRepository& GetThingTagRepository() const override { return *thingTagRepository; }
    const interfaces::UserRepository& GetUserRepository() const override { return *userRepository; }
    const interfaces::ThingNotificationRepository& GetThingNotificationRepository() const override {
        return *thingNotificationRepository;
    }
    const interfaces::ThingNotificationMailRepository& GetThingNotificationMailRepository() const override {
        return *thingNotificationMailRepository;
    }
    const interfaces::FileRepository& GetFileRepository() const override { return *fileRepository; }
    services::db::Pool* GetDBPool() const override { return pool.get(); }

    std::unique_ptr<interfaces::Env> env;
    std::unique_ptr<interfaces::Auth> auth;
    std::unique_ptr<interfaces::Mailer> mailer;
    std::unique_ptr<interfaces::Photos> photos;
    std::shared_ptr<services::db::Pool> pool;
    std::unique_ptr<interfaces::PlaceRepository> placeRepository;
    std::unique_ptr<interfaces::ThingRepository> thingRepository;
    std::unique_ptr<interfaces::TagRepository> tagRepository;
    std::unique_ptr<interfaces::PlaceThingRepository> placeThingRepository;
    std::unique_ptr<interfaces::PlaceImageRepository> placeImageRepository;
    std::unique_ptr<interfaces::ThingImageRepository> thingImageRepository;
    std::unique_ptr<interfaces::ThingTagRepository> thingTagRepository;
    std::unique_ptr<interfaces::UserRepository> userRepository;
    std::unique_ptr<interfaces::ThingNotificationRepository> thingNotificationRepository;
    std::unique_ptr<interfaces::ThingNotificationMailRepository> thingNotificationMailRepository;
    std::unique_ptr<interfaces::FileRepository> fileRepository;
};

}  // namespace

boost::asio::awaitable<Result<std::unique_ptr<interfaces::ServiceProvider>>> InitWith(
    std::unique_ptr<interfaces::Env> env, std::filesystem::path publicDir, services::db::Workers workers) {
    auto sp = std::make_unique<serviceProvider>();
    sp->env = std::move(env);
    sp->auth = services::auth::Init(*sp->env);
    sp->photos = services::thumbs::Init();
    auto mailer = services::mailer::Init(*sp->env);
    if (!mailer) co_return Fail(std::move(mailer.error()));
    sp->mailer = std::move(*mailer);
    auto pool = co_await services::db::Init(*sp->env, std::move(workers));
    if (!pool) co_return Fail(std::move(pool.error()));
    sp->pool = std::move(*pool);
    // A schema older or newer than this build's would fail requests one by one: refuse at once.
    if (auto schema = co_await services::schema::CheckSchema(*sp->pool); !schema)
        co_return Fail(std::move(schema.error()));
    const auto& p = sp->pool;
    sp->placeRepository = std::make_unique<repositories::placeRepository>(p);
    sp->thingRepository = std::make_unique<repositories::thingRepository>(p);
    sp->placeThingRepository = std::make_unique<repositories::placeThingRepository>(p);
    sp->placeImageRepository = std::make_unique<repositories::placeImageRepository>(p);
    sp->thingImageRepository = std::make_unique<repositories::thingImageRepository>(p);
    sp->tagRepository = std::make_unique<repositories::tagRepository>(p);
    sp->thingTagRepository = std::make_unique<repositories::thingTagRepository>(p);
    sp->userRepository = std::make_unique<repositories::userRepository>(p);
    sp->thingNotificationRepository = std::make_unique<repositories::thingNotificationRepository>(p);
    sp->thingNotificationMailRepository = std::make_unique<repositories::thingNotificationMailRepository>(p);
    sp->fileRepository = std::make_unique<repositories::fileRepository>(std::move(publicDir));
    co_return std::unique_ptr<interfaces::ServiceProvider>(std::move(sp));
}

boost::asio::awaitable<Result<std::unique_ptr<interfaces::ServiceProvider>>> Init(std::string configPath,
                                                                                  services::db::Workers workers) {
    auto env = services::env::Init(configPath);
    if (!env) co_return Fail(std::move(env.error()));
    std::filesystem::path publicDir = (*env)->GetPublicDir();
    co_return co_await InitWith(std::move(*env), std::move(publicDir), std::move(workers));
}

}  // namespace quorvalent::service_provider
