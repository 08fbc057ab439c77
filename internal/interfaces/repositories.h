#pragma once
// The repository interfaces. Reads run on the pool; writes run in the given transaction, or on
// the pool when none is given. Errors come back unchanged: the "no row" error of a single-row
// read, the database's error with its SQLSTATE, or the file system's.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "internal/interfaces/tx.h"
#include "internal/models/models.h"

namespace quorvalent::interfaces {

template <class T>
using Async = boost::asio::awaitable<Result<T>>;
using AsyncStatus = boost::asio::awaitable<Status>;

// BeginTx opens a read-write transaction at the given level; CommitTx fails with
// "empty transaction" when given none.
class TxRepository {
public:
    virtual ~TxRepository() = default;
    virtual Async<TxPtr> BeginTx(IsolationLevel level) const = 0;
    virtual AsyncStatus CommitTx(Tx* tx) const = 0;
};

class PlaceRepository : public TxRepository {
public:
    virtual Async<std::vector<models::Place>> GetAll() const = 0;
    // The same, read in `parts` at once on as many connections, all in one snapshot.
    virtual Async<std::vector<models::Place>> GetAllInParts(std::size_t parts) const = 0;
    // A text that changes whenever a committed change of a place could change what GetAll reads
    // (db/migrations/0006_place_version.sql), together with the session's time zone, which the
    // times are read in.
    virtual Async<std::string> GetVersion() const = 0;
    virtual Async<std::vector<models::Place>> GetNestedPlaces(std::int64_t parentID) const = 0;
    virtual Async<models::Place> Get(std::int64_t id) const = 0;
    // Places whose title holds the text (folded as by search_fold), by title, at most `limit`.
    virtual Async<std::vector<models::Place>> Search(const std::string& text, std::int64_t limit) const = 0;
    virtual Async<std::int64_t> Add(const models::AddPlaceRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Update(const models::UpdatePlaceRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t id, Tx* tx) const = 0;
    // The place and every place below it, at any depth; empty when there is no such place.
    virtual Async<std::vector<std::int64_t>> GetSubtreeIDs(std::int64_t id) const = 0;
    // The same places, each with its parent and the number of things lying directly in it; a
    // parent always comes before the places inside it.
    virtual Async<std::vector<models::PlaceCount>> GetThingCounts(std::int64_t id) const = 0;
    // Per tag, how many of the things lying in these places carry it; by tag id.
    virtual Async<std::vector<models::TagCount>> GetTagCounts(const std::vector<std::int64_t>& placeIDs) const = 0;
    // The same for every place and every thing that lies in one.
    virtual Async<std::vector<models::PlaceCount>> GetAllThingCounts() const = 0;
    virtual Async<std::vector<models::TagCount>> GetAllTagCounts() const = 0;
};

class PlaceThingRepository {
public:
    virtual ~PlaceThingRepository() = default;
    virtual Async<models::PlaceThing> GetByThingID(std::int64_t thingID) const = 0;
    virtual AsyncStatus Add(const models::AddPlaceThingRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus UpdatePlace(const models::UpdatePlaceThingRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus DeleteThing(std::int64_t thingID, Tx* tx) const = 0;
    virtual AsyncStatus DeleteThings(const std::vector<std::int64_t>& thingIDs, Tx* tx) const = 0;
};

class ThingRepository : public TxRepository {
public:
    virtual Async<models::Thing> Get(std::int64_t id) const = 0;
    virtual Async<std::vector<models::Thing>> Search(const std::string& text) const = 0;
    // Things whose title or description holds the text, or that carry a tag whose title does;
    // newest first, at most `limit`, each with its first photo.
    virtual Async<std::vector<models::FoundThing>> SearchWithTags(const std::string& text,
                                                                  std::int64_t limit) const = 0;
    virtual Async<std::vector<models::Thing>> GetByPlaceID(std::int64_t placeID) const = 0;
    virtual Async<std::vector<models::Thing>> GetAllByPlaceID(std::int64_t placeID) const = 0;
    // The things lying directly in any of these places, newest first.
    virtual Async<std::vector<models::Thing>> GetByPlaceIDs(const std::vector<std::int64_t>& placeIDs) const = 0;
    virtual Async<std::int64_t> Add(const models::AddThingRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Update(const models::UpdateThingRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t id, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByIDs(const std::vector<std::int64_t>& ids, Tx* tx) const = 0;
};

class TagRepository : public TxRepository {
public:
    virtual Async<std::vector<models::Tag>> GetAll() const = 0;
    virtual Async<std::vector<models::Tag>> GetByThingID(std::int64_t thingID) const = 0;
    virtual Async<models::Tag> Get(std::int64_t id) const = 0;
    virtual Async<std::int64_t> Add(const models::AddTagRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Update(const models::UpdateTagRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t id, Tx* tx) const = 0;
};

class ThingTagRepository : public TxRepository {
public:
    virtual AsyncStatus Add(const models::AddThingTagRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(const models::DeleteThingTagRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByTagID(std::int64_t tagID, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByThingID(std::int64_t thingID, Tx* tx) const = 0;
    virtual Async<std::vector<models::ThingTag>> GetByPlaceID(std::int64_t placeID) const = 0;
    // The tags of the given things, one row per link.
    virtual Async<std::vector<models::ThingTag>> GetByThingIDs(const std::vector<std::int64_t>& thingIDs) const = 0;
    // The tags of the things lying directly in any of these places.
    virtual Async<std::vector<models::ThingTag>> GetByPlaceIDs(const std::vector<std::int64_t>& placeIDs) const = 0;
    virtual AsyncStatus DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs, Tx* tx) const = 0;
};

class PlaceImageRepository : public TxRepository {
public:
    virtual Async<models::Image> Get(std::int64_t id) const = 0;
    virtual Async<std::vector<models::Image>> GetByPlaceID(std::int64_t placeID) const = 0;
    virtual AsyncStatus Add(const models::AddPlaceImageRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t id, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByIDs(const std::vector<std::int64_t>& ids, Tx* tx) const = 0;
};

class ThingImageRepository : public TxRepository {
public:
    virtual Async<models::Image> Get(std::int64_t id) const = 0;
    virtual Async<std::vector<models::Image>> GetByPlaceID(std::int64_t placeID) const = 0;
    virtual Async<std::vector<models::Image>> GetByThingID(std::int64_t thingID) const = 0;
    virtual Async<std::vector<models::Image>> GetByThingIDs(const std::vector<std::int64_t>& thingIDs) const = 0;
    virtual AsyncStatus Add(const models::AddThingImageRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t id, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByIDs(const std::vector<std::int64_t>& ids, Tx* tx) const = 0;
};

class ThingNotificationRepository {
public:
    virtual ~ThingNotificationRepository() = default;
    virtual Async<models::ThingNotification> Get(std::int64_t thingID) const = 0;
    virtual Async<std::vector<models::ExtThingNotification>> GetExpired() const = 0;
    virtual AsyncStatus Add(const models::AddThingNotificationRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Update(const models::UpdateThingNotificationRequest& req, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t thingID, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs, Tx* tx) const = 0;
};

// Which reminder date of each thing a reminder mail listed (thing_notification_mail). Its
// transaction helpers serve the reminder check, which runs in one transaction from its lock to
// the record of what was mailed.
class ThingNotificationMailRepository : public TxRepository {
public:
    // Takes the reminder check's lock for the rest of tx; false when another process holds it.
    virtual Async<bool> LockCheck(Tx* tx) const = 0;
    // The reminders due for a mail, oldest first, at most `limit` of them.
    virtual Async<models::DueThingNotifications> GetDue(std::int64_t limit, Tx* tx) const = 0;
    virtual Async<std::int64_t> CountDue(Tx* tx) const = 0;
    // Records the reminder dates of `mailed` as mailed; a reminder deleted meanwhile is left out.
    virtual AsyncStatus Record(const std::vector<models::DueThingNotification>& mailed, Tx* tx) const = 0;
    virtual AsyncStatus Delete(std::int64_t thingID, Tx* tx) const = 0;
    virtual AsyncStatus DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs, Tx* tx) const = 0;
};

class UserRepository {
public:
    virtual ~UserRepository() = default;
    virtual Async<models::User> Get(const std::string& username) const = 0;
    virtual Async<models::User> GetByID(std::int64_t id) const = 0;
    virtual Async<std::int64_t> Add(const std::string& username, const std::string& passwordHash) const = 0;
    // Raises the credential version whenever it changes the name or the password.
    virtual AsyncStatus Update(const models::UpdateUserRequest& req) const = 0;
};

// Image files below the public web directory; the stored name is appended to its path.
class FileRepository {
public:
    virtual ~FileRepository() = default;
    virtual Status Save(std::string_view content, const std::string& storedName) const = 0;
    virtual Status Delete(const std::string& storedName) const = 0;
};

}  // namespace quorvalent::interfaces
