#include "internal/repositories/scan.h"

#include "internal/repositories/common.h"

namespace quorvalent::repositories {

Status ScanThing(const db::Rows& rows, int r, models::Thing& t) {
    return ScanRow(rows, r, t.ID, t.Title, t.Description, t.CreatedAt, t.UpdatedAt, t.PlaceID);
}

Status ScanFoundThing(const db::Rows& rows, int r, models::FoundThing& t) {
    return ScanRow(rows, r, t.ID, t.Title, t.Description, t.CreatedAt, t.UpdatedAt, t.PlaceID, t.Image);
}

Status ScanTag(const db::Rows& rows, int r, models::Tag& t) {
    return ScanRow(rows, r, t.ID, t.Title, t.Style, t.CreatedAt, t.UpdatedAt);
}

Status ScanThingTag(const db::Rows& rows, int r, models::ThingTag& t) {
    return ScanRow(rows, r, t.ID, t.Title, t.Style, t.CreatedAt, t.UpdatedAt, t.ThingID);
}

Status ScanPlaceThing(const db::Rows& rows, int r, models::PlaceThing& p) {
    return ScanRow(rows, r, p.PlaceID, p.ThingID, p.CreatedAt);
}

// The owner column fills PlaceID for a place image, ThingID for a thing image; the other stays null.
Status ScanPlaceImage(const db::Rows& rows, int r, models::Image& i) {
    std::int64_t owner = 0;
    auto st = ScanRow(rows, r, i.ID, i.Image, owner, i.CreatedAt);
    if (st) i.PlaceID = owner;
    return st;
}

Status ScanThingImage(const db::Rows& rows, int r, models::Image& i) {
    std::int64_t owner = 0;
    auto st = ScanRow(rows, r, i.ID, i.Image, owner, i.CreatedAt);
    if (st) i.ThingID = owner;
    return st;
}

Status ScanThingNotification(const db::Rows& rows, int r, models::ThingNotification& n) {
    return ScanRow(rows, r, n.ThingID, n.NotificationDate, n.CreatedAt, n.UpdatedAt);
}

Status ScanExtThingNotification(const db::Rows& rows, int r, models::ExtThingNotification& n) {
    return ScanRow(rows, r, n.ThingID, n.NotificationDate, n.CreatedAt, n.UpdatedAt, n.ThingTitle, n.PlaceID,
                   n.PlaceTitle);
}

Status ScanUser(const db::Rows& rows, int r, models::User& u) {
    return ScanRow(rows, r, u.ID, u.Username, u.Password, u.CreatedAt, u.UpdatedAt, u.CredentialVersion);
}

}  // namespace quorvalent::repositories
