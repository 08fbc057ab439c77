-- Version 2: which reminders were mailed. One row per thing holds the reminder date that the last
-- reminder mail listed and when the mail server accepted that mail. A reminder is due for a mail
-- while its date has passed and no row holds that date or a later one, so moving the date later
-- arms it again. The row goes with its reminder or its thing, in the same transaction (no cascade).
CREATE TABLE thing_notification_mail (
    thing_id          bigint PRIMARY KEY REFERENCES thing (id),
    notification_date timestamptz NOT NULL,
    mailed_at         timestamptz NOT NULL DEFAULT now()
);
