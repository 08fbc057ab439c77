#pragma once
// Records that carry rows between the database and the rest of the system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/time.h"

namespace quorvalent::models {

using NullInt = std::optional<std::int64_t>;
using NullString = std::optional<std::string>;

// Read from the database.
struct Place {
    std::int64_t ID = 0;
    std::string Title;
    NullInt ParentID;
    Instant CreatedAt;
    Instant UpdatedAt;
};

struct Thing {
    std::int64_t ID = 0;
    std::int64_t PlaceID = 0;
    std::string Title;
    std::string Description;
    Instant CreatedAt;
    Instant UpdatedAt;
};

// A thing found by a search, with the stored name of its first photo (none without photos).
struct FoundThing : Thing {
    NullString Image;
};

struct Tag {
    std::int64_t ID = 0;
    std::string Title;
    std::string Style;
    Instant CreatedAt;
    Instant UpdatedAt;
};

struct ThingTag : Tag {
    std::int64_t ThingID = 0;
};

struct PlaceThing {
    std::int64_t PlaceID = 0;
    std::int64_t ThingID = 0;
    Instant CreatedAt;
};

struct Image {
    std::int64_t ID = 0;
    NullInt ThingID;
    NullInt PlaceID;
    std::string Image;
    Instant CreatedAt;
};

struct ThingNotification {
    std::int64_t ThingID = 0;
    Instant NotificationDate;
    Instant CreatedAt;
    Instant UpdatedAt;
};

struct ExtThingNotification {
    std::int64_t ThingID = 0;
    std::int64_t PlaceID = 0;
    std::string ThingTitle;
    std::string PlaceTitle;
    Instant NotificationDate;
    Instant CreatedAt;
    Instant UpdatedAt;
};

// A reminder whose date has passed and that no reminder mail has listed for that date, with what
// its mail shows of it.
struct DueThingNotification {
    std::int64_t ThingID = 0;
    Instant NotificationDate;
    std::string ThingTitle;  // cut to 200 characters
    std::string PlacePath;   // titles from the top place down to the thing's own, joined by " / "
    bool PathCut = false;    // the path leaves out places further up
};

// The reminders due for a mail, oldest date first, at most as many as asked for, and how many
// are due in all.
struct DueThingNotifications {
    std::vector<DueThingNotification> List;
    std::int64_t Total = 0;
};

// A place of a subtree with the number of things lying directly in it.
struct PlaceCount {
    std::int64_t PlaceID = 0;
    NullInt ParentID;
    std::int64_t Things = 0;
};

// How many things of a set carry a tag.
struct TagCount {
    std::int64_t TagID = 0;
    std::int64_t Things = 0;
};

struct User {
    std::int64_t ID = 0;
    std::string Username;
    std::string Password;  // the stored hash
    Instant CreatedAt;
    Instant UpdatedAt;
    // Raised by every change of the name or the password; a token carries the value it was issued
    // with and is refused once they differ.
    std::int64_t CredentialVersion = 1;
};

// Values of a write.
struct AddPlaceRequest {
    std::string Title;
    NullInt ParentID;
};
struct UpdatePlaceRequest {
    std::int64_t ID = 0;
    std::string Title;
    NullInt ParentID;
};
struct AddPlaceThingRequest {
    std::int64_t PlaceID = 0;
    std::int64_t ThingID = 0;
};
struct UpdatePlaceThingRequest {
    std::int64_t ThingID = 0;
    std::int64_t PlaceID = 0;
};
struct AddThingRequest {
    std::string Title;
    std::string Description;
};
struct UpdateThingRequest {
    std::int64_t ID = 0;
    std::string Title;
    std::string Description;
};
struct AddTagRequest {
    std::string Title;
    std::string Style;
};
struct UpdateTagRequest {
    std::int64_t ID = 0;
    std::string Title;
    std::string Style;
};
struct AddThingTagRequest {
    std::int64_t ThingID = 0;
    std::int64_t TagID = 0;
};
struct DeleteThingTagRequest {
    std::int64_t ThingID = 0;
    std::int64_t TagID = 0;
};
struct AddPlaceImageRequest {
    std::int64_t PlaceID = 0;
    std::string Image;
};
struct AddThingImageRequest {
    std::int64_t ThingID = 0;
    std::string Image;
};
struct AddThingNotificationRequest {
    std::int64_t ThingID = 0;
    Instant NotificationDate;
};
struct UpdateThingNotificationRequest {
    std::int64_t ThingID = 0;
    Instant NotificationDate;
};
struct UpdateUserRequest {
    std::int64_t ID = 0;
    NullString Username;
    NullString Password;
};

}  // namespace quorvalent::models
