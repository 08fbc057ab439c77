#include "internal/repositories/thing_notification.h"

#include "internal/repositories/scan.h"

namespace quorvalent::repositories {

interfaces::Async<models::ThingNotification> thingNotificationRepository::Get(std::int64_t thingID) const {
    return QueryOne<models::ThingNotification>(
        *db, "SELECT thing_id, notification_date, created_at, updated_at FROM thing_notification WHERE thing_id = $1",
        {db::Int(thingID)}, ScanThingNotification);
}

interfaces::Async<std::vector<models::ExtThingNotification>> thingNotificationRepository::GetExpired() const {
    return QueryList<models::ExtThingNotification>(
        *db,
        "SELECT n.thing_id, n.notification_date, n.created_at, n.updated_at, t.title, p.id, p.title FROM "
        "thing_notification n JOIN thing t ON t.id = n.thing_id LEFT JOIN place_thing pt ON pt.thing_id = n.thing_id "
        "LEFT JOIN place p ON p.id = pt.place_id WHERE n.notification_date < $1 ORDER BY n.notification_date DESC",
        {db::Text(db::kNow)}, ScanExtThingNotification);
}

interfaces::AsyncStatus thingNotificationRepository::Add(const models::AddThingNotificationRequest& req,
                                                         db::Tx* tx) const {
    return ExecAny(*db, "INSERT INTO thing_notification (thing_id,notification_date) VALUES ($1,$2)",
                   {db::Int(req.ThingID), db::Time(req.NotificationDate)}, tx);
}

interfaces::AsyncStatus thingNotificationRepository::Update(const models::UpdateThingNotificationRequest& req,
                                                            db::Tx* tx) const {
    return ExecOne(*db, "UPDATE thing_notification SET notification_date = $1, updated_at = $2 WHERE thing_id = $3",
                   {db::Time(req.NotificationDate), db::Text(db::kNow), db::Int(req.ThingID)}, tx);
}

interfaces::AsyncStatus thingNotificationRepository::Delete(std::int64_t thingID, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_notification WHERE thing_id = $1", {db::Int(thingID)}, tx);
}

interfaces::AsyncStatus thingNotificationRepository::DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs,
                                                                      db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_notification WHERE thing_id = ANY($1)", {db::IntArray(thingIDs)}, tx);
}

}  // namespace quorvalent::repositories
