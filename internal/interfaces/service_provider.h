#pragma once
// The one object through which request functions reach the configuration, the services and
// the repositories. Filled once at start, read-only afterwards.

namespace quorvalent::services::db {
class Pool;
}  // namespace quorvalent::services::db

namespace quorvalent::interfaces {

class Env;
class Auth;
class Mailer;
class Photos;
class PlaceRepository;
class ThingRepository;
class TagRepository;
class PlaceThingRepository;
class PlaceImageRepository;
class ThingImageRepository;
class ThingTagRepository;
class UserRepository;
class ThingNotificationRepository;
class ThingNotificationMailRepository;
class FileRepository;

class ServiceProvider {
public:
    virtual ~ServiceProvider() = default;
    virtual const Env& GetEnvService() const = 0;
    virtual const Auth& GetAuthService() const = 0;
    virtual Mailer& GetMailerService() const = 0;
    virtual const Photos& GetPhotoService() const = 0;
    virtual const PlaceRepository& GetPlaceRepository() const = 0;
    virtual const ThingRepository& GetThingRepository() const = 0;
    virtual const TagRepository& GetTagRepository() const = 0;
    virtual const PlaceThingRepository& GetPlaceThingRepository() const = 0;
    virtual const PlaceImageRepository& GetPlaceImageRepository() const = 0;
    virtual const ThingImageRepository& GetThingImageRepository() const = 0;
    virtual const ThingTagRepository& GetThingTagRepository() const = 0;
    virtual const UserRepository& GetUserRepository() const = 0;
    virtual const ThingNotificationRepository& GetThingNotificationRepository() const = 0;
    virtual const ThingNotificationMailRepository& GetThingNotificationMailRepository() const = 0;
    virtual const FileRepository& GetFileRepository() const = 0;
    // The database pool itself, for the readiness check and the pool's figures; a container
    // without a database (as some tests build) has none.
    virtual services::db::Pool* GetDBPool() const { return nullptr; }
};

}  // namespace quorvalent::interfaces
