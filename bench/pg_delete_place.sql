-- The reference of the scale scenario's delete: what DELETE /api/v1/places/{id} removes, each
-- table's rows in one statement, in one transaction (psql -v place=ID).
\set ON_ERROR_STOP on
BEGIN;
CREATE TEMP TABLE doomed ON COMMIT DROP AS SELECT thing_id AS id FROM place_thing WHERE place_id = :place;
DELETE FROM place_image WHERE place_id = :place;
DELETE FROM thing_image WHERE thing_id IN (SELECT id FROM doomed);
DELETE FROM place_thing WHERE thing_id IN (SELECT id FROM doomed);
DELETE FROM thing_tag WHERE thing_id IN (SELECT id FROM doomed);
DELETE FROM thing_notification WHERE thing_id IN (SELECT id FROM doomed);
DELETE FROM thing_notification_mail WHERE thing_id IN (SELECT id FROM doomed);
DELETE FROM thing WHERE id IN (SELECT id FROM doomed);
DELETE FROM place WHERE id = :place;
COMMIT;
