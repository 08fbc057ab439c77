#include "internal/repositories/scan.h"

namespace quorvalent::repositories {

// Assigns the column's value or returns its conversion error from the enclosing function.
#define QV_READ(target, getter, col)            \
    do {                                        \
        auto v_ = rows.getter(r, col);          \
        if (!v_) return Fail(std::move(v_.error())); \
        target = std::move(*v_);                \
    } while (0)

Result<models::Place> ScanPlace(const db::Rows& rows, int r) {
    models::Place p;
    QV_READ(p.ID, GetInt, 0);
    QV_READ(p.ParentID, GetNullInt, 1);
    QV_READ(p.Title, GetText, 2);
    QV_READ(p.CreatedAt, GetTime, 3);
    QV_READ(p.UpdatedAt, GetTime, 4);
    return p;
}

Result<models::Thing> ScanThing(const db::Rows& rows, int r) {
    models::Thing t;
    QV_READ(t.ID, GetInt, 0);
    QV_READ(t.Title, GetText, 1);
    QV_READ(t.Description, GetText, 2);
    QV_READ(t.CreatedAt, GetTime, 3);
    QV_READ(t.UpdatedAt, GetTime, 4);
    QV_READ(t.PlaceID, GetInt, 5);
    return t;
}

Result<models::Tag> ScanTag(const db::Rows& rows, int r) {
    models::Tag t;
    QV_READ(t.ID, GetInt, 0);
    QV_READ(t.Title, GetText, 1);
    QV_READ(t.Style, GetText, 2);
    QV_READ(t.CreatedAt, GetTime, 3);
    QV_READ(t.UpdatedAt, GetTime, 4);
    return t;
}

Result<models::ThingTag> ScanThingTag(const db::Rows& rows, int r) {
    auto tag = ScanTag(rows, r);
    if (!tag) return Fail(std::move(tag.error()));
    models::ThingTag t;
    static_cast<models::Tag&>(t) = std::move(*tag);
    QV_READ(t.ThingID, GetInt, 5);
    return t;
}

Result<models::PlaceThing> ScanPlaceThing(const db::Rows& rows, int r) {
    models::PlaceThing p;
    QV_READ(p.PlaceID, GetInt, 0);
    QV_READ(p.ThingID, GetInt, 1);
    QV_READ(p.CreatedAt, GetTime, 2);
    return p;
}

namespace {
// The owner column fills PlaceID for a place image or ThingID for a thing image.
Result<models::Image> ScanImage(const db::Rows& rows, int r, models::NullInt models::Image::*owner) {
    models::Image i;
    QV_READ(i.ID, GetInt, 0);
    QV_READ(i.Image, GetText, 1);
    std::int64_t ownerID = 0;
    QV_READ(ownerID, GetInt, 2);
    i.*owner = ownerID;
    QV_READ(i.CreatedAt, GetTime, 3);
    return i;
}
}  // namespace

Result<models::Image> ScanPlaceImage(const db::Rows& rows, int r) { return ScanImage(rows, r, &models::Image::PlaceID); }
Result<models::Image> ScanThingImage(const db::Rows& rows, int r) { return ScanImage(rows, r, &models::Image::ThingID); }

Result<models::ThingNotification> ScanThingNotification(const db::Rows& rows, int r) {
    models::ThingNotification n;
    QV_READ(n.ThingID, GetInt, 0);
    QV_READ(n.NotificationDate, GetTime, 1);
    QV_READ(n.CreatedAt, GetTime, 2);
    QV_READ(n.UpdatedAt, GetTime, 3);
    return n;
}

Result<models::ExtThingNotification> ScanExtThingNotification(const db::Rows& rows, int r) {
    models::ExtThingNotification n;
    QV_READ(n.ThingID, GetInt, 0);
    QV_READ(n.NotificationDate, GetTime, 1);
    QV_READ(n.CreatedAt, GetTime, 2);
    QV_READ(n.UpdatedAt, GetTime, 3);
    QV_READ(n.ThingTitle, GetText, 4);
    QV_READ(n.PlaceID, GetInt, 5);
    QV_READ(n.PlaceTitle, GetText, 6);
    return n;
}

Result<models::User> ScanUser(const db::Rows& rows, int r) {
    models::User u;
    QV_READ(u.ID, GetInt, 0);
    QV_READ(u.Username, GetText, 1);
    QV_READ(u.Password, GetText, 2);
    QV_READ(u.CreatedAt, GetTime, 3);
    QV_READ(u.UpdatedAt, GetTime, 4);
    return u;
}

#undef QV_READ

}  // namespace quorvalent::repositories
