#pragma once
// Row readers: each fills one record from the columns of a row in the order of its statement;
// the first value that does not convert fails the read.
#include "internal/models/models.h"
#include "internal/repositories/common.h"

namespace quorvalent::repositories {

// id, title, description, created_at, updated_at, place_id
Status ScanThing(const db::Rows& rows, int r, models::Thing& out);
// id, title, description, created_at, updated_at, place_id, image
Status ScanFoundThing(const db::Rows& rows, int r, models::FoundThing& out);
// id, title, style, created_at, updated_at
Status ScanTag(const db::Rows& rows, int r, models::Tag& out);
// id, title, style, created_at, updated_at, thing_id
Status ScanThingTag(const db::Rows& rows, int r, models::ThingTag& out);
// place_id, thing_id, created_at
Status ScanPlaceThing(const db::Rows& rows, int r, models::PlaceThing& out);
// id, image, place_id, created_at
Status ScanPlaceImage(const db::Rows& rows, int r, models::Image& out);
// id, image, thing_id, created_at
Status ScanThingImage(const db::Rows& rows, int r, models::Image& out);
// thing_id, notification_date, created_at, updated_at
Status ScanThingNotification(const db::Rows& rows, int r, models::ThingNotification& out);
// n.thing_id, n.notification_date, n.created_at, n.updated_at, t.title, p.id, p.title
Status ScanExtThingNotification(const db::Rows& rows, int r, models::ExtThingNotification& out);
// id, username, password, created_at, updated_at, credential_version
Status ScanUser(const db::Rows& rows, int r, models::User& out);

}  // namespace quorvalent::repositories
