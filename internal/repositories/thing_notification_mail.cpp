#include "internal/repositories/thing_notification_mail.h"

#include "internal/repositories/scan.h"

namespace quorvalent::repositories {

namespace {

// The reminder check's lock, held by the transaction of one check; the key is this system's own
// (the migrate tool's is ...190).
constexpr std::string_view kLockSQL = "SELECT pg_try_advisory_xact_lock(7142867301152518191)";

// Due for a mail: the date has passed, and no mail listed this date or a later one. A date moved
// later is due again once it passes; one moved earlier was told already.
#define QV_DUE_FROM                                                   \
    "FROM thing_notification n JOIN thing t ON t.id = n.thing_id "    \
    "LEFT JOIN thing_notification_mail m ON m.thing_id = n.thing_id " \
    "WHERE n.notification_date < now() AND (m.notification_date IS NULL OR m.notification_date < n.notification_date)"

// The place path climbs at most 16 places up from the thing's own: a mail line has a bounded
// length, and the nearest places say most. Titles are cut so that no mail line grows past what
// mail servers take.
constexpr std::string_view kDueSQL =
    "WITH RECURSIVE due AS (SELECT n.thing_id, n.notification_date, t.title, count(*) OVER () AS total " QV_DUE_FROM
    " ORDER BY n.notification_date, n.thing_id LIMIT $1), "
    "up (thing_id, depth, title, parent_id) AS (SELECT d.thing_id, 1, p.title, p.parent_id FROM due d "
    "JOIN place_thing pt ON pt.thing_id = d.thing_id JOIN place p ON p.id = pt.place_id "
    "UNION ALL SELECT u.thing_id, u.depth + 1, p.title, p.parent_id FROM up u JOIN place p ON p.id = u.parent_id "
    "WHERE u.depth < 16) "
    "SELECT d.thing_id, d.notification_date, "
    "CASE WHEN length(d.title) > 200 THEN left(d.title, 199) || '…' ELSE d.title END, "
    "coalesce((SELECT string_agg(CASE WHEN length(u.title) > 100 THEN left(u.title, 99) || '…' ELSE u.title END, "
    "' / ' ORDER BY u.depth DESC) FROM up u WHERE u.thing_id = d.thing_id), ''), "
    "EXISTS (SELECT 1 FROM up u WHERE u.thing_id = d.thing_id AND u.depth = 16 AND u.parent_id IS NOT NULL), "
    "d.total FROM due d ORDER BY d.notification_date, d.thing_id";

constexpr std::string_view kCountDueSQL = "SELECT count(*) " QV_DUE_FROM;

// The reminders are locked first, so that a delete running at the same time either waits for this
// record (and then removes it with its reminder) or has removed the reminder, which is then left out.
constexpr std::string_view kRecordSQL =
    "WITH kept AS (SELECT thing_id FROM thing_notification WHERE thing_id = ANY ($1::bigint[]) FOR KEY SHARE) "
    "INSERT INTO thing_notification_mail (thing_id, notification_date) "
    "SELECT d.thing_id, d.notification_date FROM unnest($1::bigint[], $2::timestamptz[]) AS d (thing_id, "
    "notification_date) "
    "JOIN kept ON kept.thing_id = d.thing_id "
    "ON CONFLICT (thing_id) DO UPDATE SET notification_date = "
    "greatest(thing_notification_mail.notification_date, EXCLUDED.notification_date), mailed_at = now()";

#undef QV_DUE_FROM

}  // namespace

interfaces::Async<bool> thingNotificationMailRepository::LockCheck(db::Tx* tx) const {
    auto rows = co_await db->Query(kLockSQL, db::Args(), tx);
    if (!rows) co_return Fail(std::move(rows.error()));
    if (rows->Size() != 1) co_return Fail(Error::NoRows());
    co_return rows->Text(0, 0) == "t";
}

interfaces::Async<models::DueThingNotifications> thingNotificationMailRepository::GetDue(std::int64_t limit,
                                                                                         db::Tx* tx) const {
    auto rows = co_await db->Query(kDueSQL, db::Args(db::Int(limit)), tx);
    if (!rows) co_return Fail(std::move(rows.error()));
    models::DueThingNotifications out;
    out.List.reserve(static_cast<std::size_t>(rows->Size()));
    for (int i = 0; i < rows->Size(); ++i) {
        models::DueThingNotification d;
        std::string cut;
        Status st = ScanRow(*rows, i, d.ThingID, d.NotificationDate, d.ThingTitle, d.PlacePath, cut, out.Total);
        if (!st) co_return Fail(std::move(st.error()));
        d.PathCut = cut == "t";
        out.List.push_back(std::move(d));
    }
    co_return out;
}

interfaces::Async<std::int64_t> thingNotificationMailRepository::CountDue(db::Tx* tx) const {
    auto rows = co_await db->Query(kCountDueSQL, db::Args(), tx);
    if (!rows) co_return Fail(std::move(rows.error()));
    co_return rows->GetInt(0, 0);
}

interfaces::AsyncStatus thingNotificationMailRepository::Record(const std::vector<models::DueThingNotification>& mailed,
                                                                db::Tx* tx) const {
    // Two arrays in PostgreSQL's text form: ids, and the dates as quoted RFC 3339 texts.
    std::string ids = "{", dates = "{";
    for (const auto& d : mailed) {
        if (ids.size() > 1) {
            ids += ',';
            dates += ',';
        }
        ids += std::to_string(d.ThingID);
        dates += '"' + FormatRFC3339(d.NotificationDate) + '"';
    }
    ids += '}';
    dates += '}';
    return ExecAny(*db, kRecordSQL, db::Args(db::Text(std::move(ids)), db::Text(std::move(dates))), tx);
}

interfaces::AsyncStatus thingNotificationMailRepository::DeleteByThingIDs(const std::vector<std::int64_t>& thingIDs,
                                                                          db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_notification_mail WHERE thing_id = ANY($1)", {db::IntArray(thingIDs)}, tx);
}

interfaces::AsyncStatus thingNotificationMailRepository::Delete(std::int64_t thingID, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM thing_notification_mail WHERE thing_id = $1", {db::Int(thingID)}, tx);
}

}  // namespace quorvalent::repositories
