#pragma once
// Row readers: each fills one record from the columns of a row in the order of its statement.
#include "internal/models/models.h"
#include "internal/services/db/db.h"

namespace quorvalent::repositories {

// id, parent_id, title, created_at, updated_at
Result<models::Place> ScanPlace(const db::Rows& rows, int r);
// id, title, description, created_at, updated_at, place_id
Result<models::Thing> ScanThing(const db::Rows& rows, int r);
// id, title, style, created_at, updated_at
Result<models::Tag> ScanTag(const db::Rows& rows, int r);
// id, title, style, created_at, updated_at, thing_id
Result<models::ThingTag> ScanThingTag(const db::Rows& rows, int r);
// place_id, thing_id, created_at
Result<models::PlaceThing> ScanPlaceThing(const db::Rows& rows, int r);
// id, image, place_id, created_at
Result<models::Image> ScanPlaceImage(const db::Rows& rows, int r);
// id, image, thing_id, created_at
Result<models::Image> ScanThingImage(const db::Rows& rows, int r);
// thing_id, notification_date, created_at, updated_at
Result<models::ThingNotification> ScanThingNotification(const db::Rows& rows, int r);
// n.thing_id, n.notification_date, n.created_at, n.updated_at, t.title, p.id, p.title
Result<models::ExtThingNotification> ScanExtThingNotification(const db::Rows& rows, int r);
// id, username, password, created_at, updated_at
Result<models::User> ScanUser(const db::Rows& rows, int r);

}  // namespace quorvalent::repositories
